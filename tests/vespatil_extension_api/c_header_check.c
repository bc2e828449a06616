/* The public header must compile as C: a host written in C includes it. Its
   layout assertions run here under the C compiler too. */
#include "vespatil_extension_api/vespatil_extension_api.h"

size_t vespatil_c_view_of_coerce_result_size(void) { return sizeof(CoerceResult); }
size_t vespatil_c_view_of_handler_info_size(void) { return sizeof(HandlerInfo); }
