// Installs the services floor's hooks into the lower floors; called once
// from runtime start-up (boot/init.cpp).
#pragma once

namespace vyn::services {
void install();
}
