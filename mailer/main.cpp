// velomar: sends one message, read from standard input, through one SMTP
// server.
#include <iostream>
#include <string>
#include <vector>

#include "mailer/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipes();  // a vanished peer is an error to report, not a reason to die
  platform::UntranslatedStandardStreams();  // messages end in bare line feeds wherever they go
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = mailer::RunMailer(args, platform::File::StandardInput(), std::cout);
  std::cout.flush();
  return code;
}
