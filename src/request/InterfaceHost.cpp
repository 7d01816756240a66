/*
 * Stores the references and the pointer it is given; it opens and starts nothing itself.
 */
#include "request/InterfaceHost.h"

InterfaceHost::InterfaceHost(TSysOption& SysOption, TLogFile& LogFile, TDoorlockRecordManager* RecordManager,
                             const Clock& TimeSource)
    : SysOption(SysOption), LogFile(LogFile), RecordManager(RecordManager), TimeSource(TimeSource)
{
}
