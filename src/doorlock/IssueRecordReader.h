#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Which records to show: every filter is optional; Page counts from 1.
struct IssueRecordFilter {
    std::string Room;        // part of the full room number
    std::string Day;         // yyyy-mm-dd of the operation (of the last check-in for rooms)
    std::string RegisterId;  // exactly
    std::int64_t Page = 1;

    // The filter of a form's fields (room, day as yyyymmdd or yyyy-mm-dd,
    // register, page); what is wrong with them goes to problem, in Chinese.
    static std::optional<IssueRecordFilter> FromFields(const std::map<std::string, std::string>& fields,
                                                       std::string& problem);
};

// One row of T_IssueCardRecord as stored.
struct IssueRecordRow {
    std::string RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName,
        OpratingTime;
};

// One row of T_Room as stored.
struct RoomRow {
    std::string RoomNo, LastCheckInTime;
};

// One page of each table, newest first, and how many rows match in all.
struct IssueRecordPage {
    std::vector<IssueRecordRow> Records;
    std::size_t RecordsMatching = 0;
    std::vector<RoomRow> Rooms;
    std::size_t RoomsMatching = 0;
};

// Reads the record store (Client.db) for display, through a read-only
// connection of its own: the filters are bound as parameters, nothing is
// ever written, and the store's writer is never waited on for long.
class IssueRecordReader {
public:
    static constexpr std::size_t PageSize = 50;

    explicit IssueRecordReader(std::filesystem::path dbFile) : dbFile_(std::move(dbFile)) {}

    // Throws std::runtime_error with the engine's message when the file
    // cannot be opened or read.
    IssueRecordPage Read(const IssueRecordFilter& filter) const;

private:
    std::filesystem::path dbFile_;
};
