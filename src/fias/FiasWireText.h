#pragma once

#include "fias/FiasRecord.h"
#include "fias/FiasSettings.h"

#include <string>
#include <string_view>

// A record's text as it goes on a link of the code page: on a GBK link each
// value is converted on its own, and a character whose GBK form holds a '|'
// byte (as a trail byte) becomes '?', so that it cannot split its field.
std::string FiasWireText(const FiasRecord& record, FiasSettings::LinkCodePage codePage);

// A received GBK record text in UTF-8. It is split on its raw '|' bytes
// first and each part converted on its own (a byte that is no GBK
// character becomes '?'), so that a lead byte just before a separator can
// never swallow it.
std::string FiasGbkTextToUtf8(std::string_view gbk);
