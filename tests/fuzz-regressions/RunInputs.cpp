// Feeds files to a fuzz target's LLVMFuzzerTestOneInput, the way libFuzzer replays an
// input: each argument is a file or a folder of files (a missing folder holds none).
// A target reports a failure by crashing or through a sanitizer, so reaching the end
// is the pass; at least one input must have run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsOf(const fs::path& argument) {
    std::vector<fs::path> inputs;
    if (fs::is_regular_file(argument)) inputs.push_back(argument);
    if (fs::is_directory(argument))
        for (const fs::directory_entry& entry : fs::directory_iterator(argument))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

void run(const fs::path& input) {
    std::ifstream in(input, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // Its own copy of exactly the input's size, as libFuzzer hands it over.
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    std::cout << "input " << input.string() << " (" << data.size() << " bytes)" << std::endl;
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i)
        for (const fs::path& input : inputsOf(argv[i])) {
            run(input);
            ++count;
        }
    std::cout << count << " inputs run" << std::endl;
    return count > 0 ? 0 : 1;
}
