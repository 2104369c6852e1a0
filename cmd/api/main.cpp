#include "platform/web/run_mode.hpp"

int main() {
  quorrel::web::CheckRunModeAtStart();
  return 0;
}
