// velomar: sends one message, read from standard input, through one SMTP
// server.
#include <iostream>
#include <string>
#include <vector>

#include "mailer/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Started with a standard stream closed, the socket or a temporary file
  // would take its place and get velomar's messages. A closed standard input
  // stays a refusal: it is handed on as no input at all.
  platform::ClosedStreams closed = platform::GuardStandardStreams();
  platform::IgnoreBrokenPipes();  // a vanished peer is an error to report, not a reason to die
  platform::IgnoreFileSizeLimit();  // a temporary file too large to write is worked around
  platform::UntranslatedStandardStreams();  // messages end in bare line feeds wherever they go
  std::ios::sync_with_stdio(false);
  platform::TextToConsoles();  // a console shows every character of a subject or file name
  std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  platform::File input = closed.input ? platform::File() : platform::File::StandardInput();
  int code = mailer::RunMailer(args, std::move(input), std::cout, std::cerr);
  std::cout.flush();
  return code;
}
