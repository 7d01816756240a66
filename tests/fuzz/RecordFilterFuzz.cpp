// The records page's filter fields as a browser sends them (room, day,
// register id and page, split at NUL bytes), and the record store read with
// every filter accepted.

#include "doorlock/IssueRecordReader.h"
#include "fuzz/PropertyCheck.h"
#include "support/ClientDb.h"
#include "support/TempDir.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace {

// One store for the whole run, with a few rows to match.
const std::filesystem::path& Store()
{
    static TempDir dir;
    static const std::filesystem::path file = [] {
        const std::filesystem::path db = dir / "Client.db";
        CreateClientDb(db);
        RunSql(db, "INSERT INTO T_IssueCardRecord (RegisterId, CardNo, RoomNo, OpratingTime) VALUES "
                   "('R1', '1', '000801', '2026-03-14 08:00:00'), ('R2', '2', '000802', '2026-03-15 09:00:00');"
                   "INSERT INTO T_Room VALUES ('000801', '2026-03-14 08:00:00');");
        return db;
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::array<const char*, 4> names{"room", "day", "register", "page"};
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < names.size() && start <= input.size(); ++i) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        fields[names[i]] = std::string(input.substr(start, end - start));
        start = end + 1;
    }

    std::string problem;
    const std::optional<IssueRecordFilter> filter = IssueRecordFilter::FromFields(fields, problem);
    if (!filter) {
        if (problem.empty())
            Fail("refused without a reason", std::string(input));
        return 0;
    }
    if (filter->Page < 1)
        Fail("page before the first", std::string(input));
    if (!filter->Day.empty() && (filter->Day.size() != 10 || filter->Day[4] != '-' || filter->Day[7] != '-'))
        Fail("day not yyyy-mm-dd", filter->Day);
    if (filter->Room != fields["room"] || filter->RegisterId != fields["register"])
        Fail("room or register id changed", std::string(input));

    // Whatever was accepted reads: only bound values, no SQL of its own.
    try {
        const IssueRecordPage page = IssueRecordReader(Store()).Read(*filter);
        if (page.Records.size() > IssueRecordReader::PageSize || page.Records.size() > page.RecordsMatching)
            Fail("more rows than a page or than match", std::string(input));
    } catch (const std::exception& e) {
        Fail("accepted filter does not read", e.what());
    }
    return 0;
}
