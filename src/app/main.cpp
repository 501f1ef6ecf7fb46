/*
 * Entry point: passes the command line to the shell's run and returns its exit status.
 */
#include "shell/run.h"

int main(int argc, char** argv) {
  return brisel::shell::run(argc, argv);
}
