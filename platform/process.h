// Running an external command for the `call` native: directly (the command
// line split into words, the program looked up in PATH) or through
// `/bin/sh -c`, with standard input fed from bytes or a file and standard
// output and error captured as bytes or appended to files.
//
// The child is started with posix_spawn. Every pipe end the parent keeps is
// close-on-exec, so no other child inherits it. Input is fed and both
// outputs drained together with poll, so a child that writes a lot before it
// has read all its input cannot stall both sides. A command that is not
// found is a failure reported to the caller; it is never retried through
// the shell. Like the rest of platform/, this knows no cell and raises
// nothing: failures come back in the result.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vyn::platform {

struct ProcessStream {
  enum Kind : uint8_t {
    none,     // not redirected (see ProcessRequest::console)
    bytes,    // input: `data` is fed; output: captured into the result
    file,     // `data` is a path: read for input, appended to for output
  };
  Kind kind = none;
  std::string data;
};

struct ProcessRequest {
  std::string command;      // UTF-8
  bool single_program = false;  // the command is one program path, not a line to split
  bool shell = false;       // run through /bin/sh -c
  bool wait = false;
  // The child shares the console's standard streams; otherwise streams not
  // redirected are connected to /dev/null.
  bool console = false;
  ProcessStream input, output, error;
};

struct ProcessResult {
  enum Failure : uint8_t {
    ok,
    not_found,      // the program does not exist or cannot be run
    bad_command,    // an empty command or an unbalanced quote
    input_file,     // the input file cannot be opened
    output_file,    // the output file cannot be opened or created
    error_file,
    system,         // pipes or process creation failed
  };
  Failure failure = ok;
  int error_number = 0;  // errno of the failure
  // The exit status when waited for (128 + the signal number when a signal
  // ended the child, as shells report it), else the process id.
  int64_t value = 0;
  std::string output, error;  // captured bytes
};

// Runs the command. Redirecting a stream implies waiting, as does console.
void run_process(const ProcessRequest& request, ProcessResult& result);

// Splits a command line into words: blanks separate words; single quotes
// keep everything up to the next single quote; double quotes keep everything
// but a backslash before " \ $ or `; a backslash outside quotes keeps the next
// character. No expansion of any kind happens. False on an unbalanced quote.
bool split_command(const std::string& line, std::vector<std::string>& words);

}  // namespace vyn::platform
