// The console's entry points for the process start-up.
#pragma once

namespace vyn::console {

// Binds the console's routines (the line editor's among them) and installs
// the halt hook. Runs before the library, so console.vyn finds them.
void init();

// Runs `cli-console-ctx/launch`; answers the process status: what launch
// returned when it is an integer (a script's status), else 0.
int launch();

}  // namespace vyn::console
