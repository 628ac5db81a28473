#include "lib/process_entry.hpp"
#include "lib/run.hpp"

int main() {
  ov::prepare_process();
  ov::run();
}
