// korvane-usb: keeps the CUPS queues in step with the attached USB printers (see
// usb/queue_manager.h). Reports go to syslog.
#include <syslog.h>

#include <csignal>

#include "usb/queue_manager.h"

// The CUPS model folder of installed PPDs: the build's ZAV_CUPS_MODEL_DIR setting.
#ifndef ZAV_CUPS_MODEL_DIR
#error "ZAV_CUPS_MODEL_DIR names the CUPS model folder (set by CMakeLists.txt)"
#endif
// The file whose lock keeps runs from overlapping: the build's ZAV_QUEUE_MANAGER_LOCK.
#ifndef ZAV_QUEUE_MANAGER_LOCK
#error "ZAV_QUEUE_MANAGER_LOCK names the run lock file (set by CMakeLists.txt)"
#endif

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    openlog("korvane-usb", LOG_CONS, LOG_LPR);
    Kelpwood::QueueManagerSettings settings;
    settings.modelFolder = ZAV_CUPS_MODEL_DIR;
    settings.lockFile = ZAV_QUEUE_MANAGER_LOCK;
    const int status = Kelpwood::RunQueueManager(argc, argv, Kelpwood::SyslogReport, settings);
    closelog();
    return status;
}
