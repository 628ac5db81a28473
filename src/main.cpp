#include "app/run.hpp"
#include "lib/process_entry.hpp"

int main() {
  ov::prepare_process();
  ov::run();
}
