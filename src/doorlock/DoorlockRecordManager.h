#pragma once

#include "common/DateTime.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;
class TLogFile;

// The local record store in the SQLite file Client.db of the program folder:
// each room's last check-in time (T_Room) and one row per issued card
// (T_IssueCardRecord). The file and its tables are made by the install step
// from the shipped schema; the store never creates them.
//
// Every operation runs alone (one mutex), opens the connection first when it
// is closed, and catches every error: its message is logged as one line and
// the caller goes on. Date-times are stored as "yyyy-mm-dd hh:nn:ss" text, so
// they read back exactly; an empty or NULL time reads as 0.
class TDoorlockRecordManager {
public:
    static constexpr const char* FileName = "Client.db";

    explicit TDoorlockRecordManager(TLogFile& LogFile);
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Full path of the database file; set before Open.
    std::filesystem::path DbFileName;

    // Opens the existing file (never creates it). On failure the error's
    // message is logged and false returned; the next operation tries again.
    bool Open();

    // 0 when the room has no row, its time is empty, or the lookup fails.
    DateTime GetLastCheckInTime(const std::string& RoomNo);
    // Adds the room when no row was changed.
    void UpdateLastCheckInTime(const std::string& RoomNo, DateTime LastCheckInTime);
    void AddRoom(const std::string& RoomNo, DateTime LastCheckInTime);
    void AddIssueCardRecord(const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
                            int CardType, DateTime LastCheckInTime, DateTime CheckInTime, DateTime CheckOutTime,
                            bool IsCopy, const std::string& GuestName, DateTime OpratingTime);

private:
    struct ConnectionCloser {
        void operator()(sqlite3* db) const;
    };

    void OpenLocked();
    sqlite3* Connection();
    void AddRoomLocked(const std::string& RoomNo, DateTime LastCheckInTime);

    TLogFile& logFile_;
    std::mutex mutex_;
    std::unique_ptr<sqlite3, ConnectionCloser> connection_;
};
