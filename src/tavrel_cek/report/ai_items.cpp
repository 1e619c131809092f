// The checklist of a ".ai" file: its content is not read, so every agency gets a note, and an
// agency that takes no AI files a failed format finding first.
#include "support/errors.hpp"
#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::report {

std::vector<Finding> ai_items(const rules::Agency& a) {
  std::vector<Finding> items;
  items.push_back(item(Status::info, "ai", "File .ai belum bisa diperiksa",
                       "Isi file .ai tidak dibaca oleh tavrelCek versi ini.",
                       "Ekspor salinan SVG lalu periksa salinan itu."));
  if (!a.vector.formats.count("AI")) {
    if (!a.vector.source) throw support::LookupError("aturan " + a.name + " tidak memuat sumber");
    items.insert(items.begin(), item(Status::fix, "format", a.name + " tidak menerima .ai",
                                     "Agensi ini meminta EPS.", "Simpan sebagai EPS.", std::nullopt,
                                     a.vector.source));
  }
  return items;
}

}  // namespace tavrel_cek::report
