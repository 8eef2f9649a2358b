#include "engine/path_eval.h"

#include "datatypes/errors.h"

namespace vyn::path {

int32_t eval_path(Cell*, const Cell*, int32_t, int32_t, bool, bool, bool, bool, Cell*) {
  fire(err::internal_not_done);
}

}  // namespace vyn::path
