// A client built outside the tree against the installed library.
#include <vexlor/vexlor.h>

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    Vexlor::Service* service = Vexlor::Service::getInstance(argc, argv);
    if (service == nullptr) return 1;
    // Starts as failure; 0 is set only when both the code and the full message match, so a missing
    // exception fails too.
    int status = 1;
    try {
        Vexlor::Service::whichSynchroType("bogus");
        std::cerr << "no exception\n";
    } catch (const Vexlor::VexlorException& ex) {
        const char* const expected = "Register Design has a wrong synchronization type: bogus";
        if (ex.getCode() != Vexlor::DATA_UNKNOWN_SYNCHRO_TYPE)
            std::cerr << "code " << ex.getCode() << '\n';
        else if (std::strcmp(ex.getMessage(), expected) != 0)
            std::cerr << "message '" << ex.getMessage() << "'\n";
        else
            status = 0;
    }
    // Reached after success and after a mismatch alike, so the service is deleted before the exit
    // status is returned.
    Vexlor::Service::deleteInstance();
    return status;
}
