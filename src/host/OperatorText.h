#pragma once

// Moved to the window parts both programs share.
#include "ui/OperatorText.h"
