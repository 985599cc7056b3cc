/*
 * Hands the arguments, program name included, and both output streams to tbw::Main.
 */
#include <iostream>

#include "widgets/program/cli.h"

int main(int argc, char** argv) {
  return tbw::Main(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr);
}
