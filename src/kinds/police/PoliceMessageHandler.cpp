/*
 * Answers a request with the driver's current guest as XML. HandleMessage logs the request and
 * passes the guest pointer to SendResponse, which builds the whole text before logging and sending
 * it, so a gender that does not parse leaves neither a logged nor a sent response.
 */
#include "kinds/police/PoliceMessageHandler.h"

#include "common/WholeNumber.h"
#include "config/LogFile.h"
#include "request/ResponseSending.h"
#include "kinds/police/BasePolice.h"
#include "kinds/police/Guest.h"

#include <cstdint>

namespace {

// GenderID plus one, wrapping as a signed 32-bit number does.
std::string SalutationOf(const std::string& genderId)
{
    const std::optional<std::int32_t> gender = ParseWholeNumber(genderId);
    if (!gender)
        throw InvalidGender("\"" + genderId + "\" 不是有效的整数");
    // Added as unsigned because signed overflow is undefined: 1 gives 2, -1 gives 0 and 2147483647
    // gives -2147483648.
    return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(*gender) + 1u));
}

} // namespace

std::string GuestToXml(const TGuest& Guest)
{
    // GenderID goes out as the driver's own text, while SalutationID is printed from the parsed
    // number.
    return "<Guest><RoomNo>" + Guest.RoomNo + "</RoomNo><EnterTime>" + Guest.EnterTime +
           "</EnterTime><IdCardTypeID>11</IdCardTypeID><IdCardNo>" + Guest.IdCardNo + "</IdCardNo><Name>" +
           Guest.Name + "</Name><Nationality>" + Guest.Nationality + "</Nationality><GenderID>" + Guest.GenderID +
           "</GenderID><SalutationID>" + SalutationOf(Guest.GenderID) + "</SalutationID><CountryCode>" +
           Guest.CountryCode + "</CountryCode><ProvinceCode>" + Guest.ProvinceCode + "</ProvinceCode><Address>" +
           Guest.Address + "</Address><Birthday>" + Guest.Birthday + "</Birthday></Guest>";
}

void TPoliceMessageHandler::HandleMessage(TConnection& Connection, const std::string& RequestText)
{
    log_.Write("收到消息: \r\n" + RequestText);
    // The request's content plays no part: every request gets the current
    // guest.
    if (!driver_) {
        log_.Write("没有安装公安接口驱动");
        throw std::runtime_error("no police driver installed");
    }
    // A null guest is a valid answer, not an error: it yields an empty PoliceResponse element.
    SendResponse(Connection, driver_->GetGuest());
}

void TPoliceMessageHandler::SendResponse(TConnection& Connection, const TGuest* Guest)
{
    const std::string text =
        Guest ? "<PoliceResponse>" + GuestToXml(*Guest) + "</PoliceResponse>" : "<PoliceResponse></PoliceResponse>";
    log_.Write("返回结果: \r\n" + text);
    SendResponseText(Connection, text, nullptr);
}
