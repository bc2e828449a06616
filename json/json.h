// Everything the JSON library offers to the folders above it.
#pragma once

#include "json/arena.h"
#include "json/diagnostic_form.h"
#include "json/error.h"
#include "json/number_text.h"
#include "json/output_buffer.h"
#include "json/quoted_form.h"
#include "json/reader.h"
#include "json/result.h"
#include "json/utf8.h"
#include "json/value.h"
#include "json/writer.h"
