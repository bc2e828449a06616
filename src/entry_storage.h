// The storage of everything an entry allocates: the text allocator, so that
// any buffer of a call can become a slot of its result record, and the free
// function that releases the record releases it with the allocator it came
// from.
#pragma once

#include "json/storage.h"
#include "vespatil_extension_api/text_allocator.h"

namespace vespatil::filelist {

inline constexpr json::Storage entry_storage{&text_allocate, &text_resize, &text_release};

}  // namespace vespatil::filelist
