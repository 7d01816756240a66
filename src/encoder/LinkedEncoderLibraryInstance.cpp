// Apart from LinkedEncoderLibrary.cpp: only an executable that links an
// encoder library (a test's fake, a benchmark's library) refers to it, and
// only there are these entry points resolved. The programs load theirs.
#include "encoder/EncoderLibrary.h"

LinkedEncoderLibrary& LinkedEncoderLibrary::Instance()
{
    static LinkedEncoderLibrary library({&::SetConfiguration, &::ConnectionType, &::RenewGuestInfo, &::EncodeCard,
                                         &::GetCardSnrAfterEncode, &::ReadCard, &::CancelCard, &::GetErrorStatus,
                                         &::GetDllVersion});
    return library;
}
