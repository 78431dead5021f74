// The fixture's file systems: the tests' FUSE file system, mounted for a
// test, and a loop device.
#include "program_fixture.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

int CountIn(const Mount& mounted, const std::string& file)
{
    const int counter = open((mounted.path + "/" + file).c_str(), O_RDONLY);
    const std::string text = FileContent(counter);
    close(counter);
    return std::stoi(text);
}

Mount ProgramTest::MountWaitingFileSystem(bool underWineToo)
{
    const std::string& server = Path("fuse-server");
    if (server.empty() && underEmulation) {
        return {{}, "the FUSE test server is not built in a cross build: the cross root has no libfuse3"};
    }
    if (server.empty()) {
        return {{}, "the FUSE test server was not built: libfuse3 (libfuse3-dev) was not found when configuring"};
    }
    if (underWine && !underWineToo) {
        return {{}, "under Wine the program's calls are Wine's own"};
    }
    if (geteuid() != 0) {
        return {{}, "mounting a FUSE file system needs root"};
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        return {{}, "there is no /dev/fuse to use: " + std::string(std::strerror(errno))};
    }
    const std::string mountPoint = PathInFolder("fuse");
    mkdir(mountPoint.c_str(), 0700);
    const Child child =
        StartCommand({server, mountPoint}, {.input = Device("/dev/null"), .output = Device("/dev/null")});
    AtEnd([mountPoint] {
        umount2(mountPoint.c_str(), MNT_DETACH);
    });
    // Mounted once its files show, or never when the server has ended.
    const std::string file = mountPoint + "/line";
    WaitUntil([&] {
        return access(file.c_str(), F_OK) == 0 || HasEnded(child);
    });
    if (access(file.c_str(), F_OK) != 0) {
        return {{}, "the FUSE file system could not be mounted: " + WaitFor(child).errors};
    }
    return {mountPoint, {}};
}

Loop ProgramTest::BlockDevice(std::string_view content)
{
    if (underWine) {
        return {closed, "under Wine a device is not passed on to the Windows program as itself"};
    }
    if (geteuid() != 0) {
        return {closed, "attaching a loop device needs root"};
    }
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control == -1) {
        return {closed, "there is no /dev/loop-control to use: " + std::string(std::strerror(errno))};
    }
    // One sector, content first; another test may take the free device
    // first, and then the next free one is tried.
    std::string sector(content);
    sector.resize(512, '\0');
    const int backing = File(PathInFolder("sector"), sector);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            break;
        }
        const std::string path = "/dev/loop" + std::to_string(number);
        const int device = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (device == -1) {
            continue;
        }
        if (ioctl(device, LOOP_SET_FD, backing) == 0) {
            close(control);
            AtEnd([device] {
                ioctl(device, LOOP_CLR_FD, 0);
                close(device);
            });
            return {Keep(open(path.c_str(), O_RDONLY)), {}};
        }
        close(device);
    }
    const std::string why = std::strerror(errno);
    close(control);
    return {closed, "no loop device could be attached: " + why};
}
