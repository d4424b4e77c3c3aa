// Stands in for an AppImage in the update tests: when started it writes the last eight bytes of its
// own file (a tag the test appends) to "<its path>.started", so a test sees which file was started.
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 1) {
        return 2;
    }
    std::FILE* self = std::fopen("/proc/self/exe", "rb");
    if (self == nullptr || std::fseek(self, -8, SEEK_END) != 0) {
        return 3;
    }
    char tag[8] = {};
    const size_t got = std::fread(tag, 1, sizeof tag, self);
    std::fclose(self);
    std::FILE* marker = std::fopen((std::string(argv[0]) + ".started").c_str(), "wb");
    if (marker == nullptr) {
        return 4;
    }
    std::fwrite(tag, 1, got, marker);
    std::fclose(marker);
    return 0;
}
