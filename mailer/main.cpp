// velomar: sends one message, read from standard input, through one SMTP
// server.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "mailer/run.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a vanished peer is an error to report, not a reason to die
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = mailer::RunMailer(args, 0, std::cout);
  std::cout.flush();
  return code;
}
