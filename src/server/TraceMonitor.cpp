/*
 * Turns two running counts, the records waiting in the store and the log entries lost, into lines
 * of text when a count reaches a new power of ten or returns to zero. Poll passes each count with
 * its own remembered level through Update, so a steady backlog is told once.
 */
#include "server/TraceMonitor.h"

#include "config/LogFile.h"
#include "doorlock/DoorlockRecordManager.h"

TraceMonitor::TraceMonitor(const TDoorlockRecordManager* store, const TLogFile& log) : store_(store), log_(log)
{
}

TraceMonitor::Change TraceMonitor::Update(int& told, std::size_t count)
{
    // For count 37 the thresholds 1 and 10 are reached and 100 is not, so the level is 2.
    int level = 0;
    for (std::size_t threshold = 1; count >= threshold && level < 5; threshold *= 10)
        ++level;
    if (level > told) {
        told = level;
        return Change::Grew;
    }
    // A partial fall leaves told as it was: counts of 150, 20 and 150 again give one Grew.
    if (level == 0 && told > 0) {
        told = 0;
        return Change::Cleared;
    }
    return Change::None;
}

std::vector<std::string> TraceMonitor::Poll()
{
    const std::string db = TDoorlockRecordManager::FileName;
    std::vector<std::string> lines;
    const std::size_t pending = store_ ? store_->PendingCount() : 0;
    switch (Update(storeLevel_, pending)) {
    case Change::Grew:
        lines.push_back("有 " + std::to_string(pending) + " 项记录未能写入 " + db + "，已暂存，将自动重试");
        break;
    case Change::Cleared:
        lines.push_back("暂存的记录已全部写入 " + db);
        break;
    case Change::None:
        break;
    }
    const std::size_t lost = log_.LostCount();
    switch (Update(logLevel_, lost)) {
    case Change::Grew:
        lines.push_back("有 " + std::to_string(lost) + " 条日志未能写入日志文件");
        break;
    case Change::Cleared:
        lines.push_back("日志文件恢复写入，本次运行共有 " + std::to_string(log_.TotalLost()) + " 条日志未能写入");
        break;
    case Change::None:
        break;
    }
    return lines;
}
