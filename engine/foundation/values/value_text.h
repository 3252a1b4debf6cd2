// Value text forms: the engine's fixed, locale-independent text of dates,
// times, timestamps, booleans and numbers (date_text.h, number_text.h), and
// the conversions under user-given formats, separators and locale settings
// (date_format.h, number_text.h).
#pragma once

#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/date_text.h"
#include "engine/foundation/text/format_settings.h"
#include "engine/foundation/values/number_text.h"
