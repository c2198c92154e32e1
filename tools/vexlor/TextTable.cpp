#include "TextTable.h"

#include <algorithm>

namespace VexlorCli {

void TextTable::print(std::ostream& out) const {
    std::vector<size_t> widths;
    for (const auto& row : rows_) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows_) {
        // Padding stops at the last cell that has text: no line ends in blanks of ours.
        size_t end = row.size();
        while (end > 0 && row[end - 1].empty()) --end;
        std::string line = indent_;
        for (size_t c = 0; c < end; ++c) {
            line += row[c];
            if (c + 1 < end) line.append(widths[c] - row[c].size() + 2, ' ');
        }
        out << line << '\n';
    }
}

}  // namespace VexlorCli
