/*
 * Prepares the process, then enters run(), which ends the process without returning.
 */
#include "app/run.hpp"
#include "lib/process_entry.hpp"

int main(int argc, char** argv) {
  ov::prepare_process();
  ov::remember_launch(argc, argv);
  ov::run();
}
