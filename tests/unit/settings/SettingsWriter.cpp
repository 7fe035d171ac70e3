// A second process on the same store, for the tests that share it.
//   settings_writer <prefix> <count>   writes "<prefix>-<i>" = i for i < count
//   settings_writer --forever          rewrites "Counter" and a long text until killed;
//                                      prints "ready" after the first write
#include "core/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--forever") == 0) {
        const std::string filler(4000, 'x');
        for (uint32_t i = 0;; ++i) {
            WriteSettingNumber("", "Counter", i);
            WriteSettingText("", "Filler", (filler + std::to_string(i)).c_str());
            if (i == 0) {
                std::puts("ready");
                std::fflush(stdout);
            }
        }
    }
    if (argc != 3)
        return 2;
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i)
        WriteSettingNumber("", (std::string(argv[1]) + "-" + std::to_string(i)).c_str(), uint32_t(i));
    return 0;
}
