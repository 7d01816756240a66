// The door-lock handler on arbitrary request text. The last bytes of an
// input are the settings and the driver's behaviour (FuzzedDataProvider
// takes numbers from the end), the rest is the request as the listener
// would hand it over. Runs against a recording driver and a real Client.db
// in a temporary folder (or no store at all).
#include "fuzz/HostFiles.h"
#include "fuzz/PropertyCheck.h"
#include "support/DoorlockTestHost.h"
#include "support/RecordingDoorlock.h"

#include "doorlock/DoorlockMessageHandler.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// Bits of the settings byte; all clear is a driver that succeeds, with the
// store, no log.
enum Flag : std::uint8_t {
    NoDriver = 1,
    DriverFails = 2,
    UseNativeDoorlockDb = 4,
    SaveDoorlockRecord = 8,
    NoStore = 16,
    WriteLog = 32,
    KeepConnection = 64,
};

class CollectingConnection final : public TConnection {
public:
    void Write(std::string_view bytes) override
    {
        Written.emplace_back(bytes);
    }
    std::vector<std::string> Written;
};

// A response is one DoorResponse document in UTF-8, ended by one NUL.
void CheckResponse(const std::string& bytes, bool driverSucceeds)
{
    if (bytes.empty() || bytes.back() != '\0' || bytes.find('\0') != bytes.size() - 1)
        Fail("a response is ended by exactly one NUL", bytes);
    const std::string text = bytes.substr(0, bytes.size() - 1);
    if (!IsValidUtf8(text))
        Fail("a response is UTF-8", text);
    pugi::xml_document document;
    if (!document.load_string(text.c_str()) || std::string(document.document_element().name()) != "DoorResponse")
        Fail("a response is a DoorResponse document", text);
    const std::string code = document.document_element().child_value("ResultCode");
    // An issue whose card times fall outside the date range (extreme
    // delays) fails before the driver is called.
    const bool issueFailed = std::string(document.document_element().child_value("ResultMessage")) == "发卡失败";
    if (code != (driverSucceeds && !issueFailed ? "200" : "500"))
        Fail("the result code is what the driver did", text);
}

// Two hosts built once: the store's file and the log live in a temporary
// folder ($TMPDIR) for the whole run.
DoorlockTestHost& HostWithStore()
{
    static DoorlockTestHost host(DoorlockTestHost::StoreKind::Real);
    return host;
}

DoorlockTestHost& HostWithoutStore()
{
    static DoorlockTestHost host(DoorlockTestHost::StoreKind::None);
    return host;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    const auto delayMinutes = input.ConsumeIntegral<std::int32_t>();
    const auto delayMinutes2 = input.ConsumeIntegral<std::int32_t>();
    const auto cardNo = input.ConsumeIntegral<std::int64_t>();
    const std::string request = input.ConsumeRemainingBytesAsString();

    DoorlockTestHost& host = (flags & NoStore) ? HostWithoutStore() : HostWithStore();
    TSysOption& options = host.Options;
    options.DelayMinutes = delayMinutes;
    options.DelayMinutes2 = delayMinutes2;
    options.UseNativeDoorlockDb = flags & UseNativeDoorlockDb;
    options.SaveDoorlockRecord = flags & SaveDoorlockRecord;
    options.WriteLog = flags & WriteLog;
    host.Host.KeepConnection = flags & KeepConnection;

    RecordingDoorlock driver;
    const bool driverSucceeds = !(flags & NoDriver) && !(flags & DriverFails);
    driver.IssueResult = driver.ReadResult = driver.EraseResult = driverSucceeds;
    driver.IssuedCardNo = driver.ReadCardNo = cardNo;
    host.Host.DoorlockDriver = (flags & NoDriver) ? nullptr : &driver;

    CollectingConnection connection;
    bool thrown = false;
    try {
        TDoorlockMessageHandler(host.Host).HandleMessage(connection, request);
    } catch (const std::exception&) {
        thrown = true;  // a malformed request: nothing may have been sent
    }
    if (thrown && !connection.Written.empty())
        Fail("a rejected request gets no response", request);
    if (connection.Written.size() > 1)
        Fail("one request gets at most one response", request);
    for (const std::string& bytes : connection.Written)
        CheckResponse(bytes, driverSucceeds);

    host.Host.DoorlockDriver = nullptr;
    TrimFiles(host);
    return 0;
}
