/*
 * Exits 0 when the library reports a non-empty major version.
 */
#include <vexlor/vexlor.h>

int main() { return Vexlor::Service::getSemverMajor().empty() ? 1 : 0; }
