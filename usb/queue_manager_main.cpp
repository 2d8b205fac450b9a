// korvane-usb: keeps the CUPS queues in step with the attached USB printers (see
// usb/queue_manager.h). Reports go to syslog.
#include <syslog.h>

#include <csignal>

#include "usb/queue_manager.h"

// The CUPS model folder of installed PPDs: the build's ZAV_CUPS_MODEL_DIR setting.
#ifndef ZAV_CUPS_MODEL_DIR
#error "ZAV_CUPS_MODEL_DIR names the CUPS model folder (set by CMakeLists.txt)"
#endif

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    openlog("korvane-usb", LOG_CONS, LOG_LPR);
    const int status = Kelpwood::RunQueueManager(argc, argv, Kelpwood::SyslogReport, ZAV_CUPS_MODEL_DIR);
    closelog();
    return status;
}
