#include "host/host.h"

int main(int argc, char** argv) { return kivara::run(argc, argv); }
