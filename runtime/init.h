// Runtime initialisation, in a fixed order.
#pragma once

namespace vyn::runtime {
void init(int argc = 0, char** argv = nullptr);
void shutdown();
}  // namespace vyn::runtime
