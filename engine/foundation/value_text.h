// Value text forms: the engine's fixed, locale-independent text of dates,
// times, timestamps, booleans and numbers (date_text.h, number_text.h), and
// the conversions under user-given formats, separators and locale settings
// (date_format.h, number_text.h).
#pragma once

#include "engine/foundation/convert_error.h"
#include "engine/foundation/date_format.h"
#include "engine/foundation/date_text.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/number_text.h"
