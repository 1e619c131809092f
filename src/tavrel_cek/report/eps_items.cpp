/*
 * Compares the measured facts of an EPS file with one agency's vector rules and returns the
 * findings in the order of the checks. The limits come from the spec, while the key serves only to
 * look up the agency's name for the texts. Each check adds at most one finding, and a limit that
 * the spec leaves unset skips its check or that side of it. The list is returned unsorted and
 * without a verdict, which judge adds afterwards.
 */
#include <algorithm>

#include "support/text.hpp"
#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::report {

std::vector<Finding> eps_items(const EpsFacts& f, std::string_view key,
                               const rules::VectorSpec& spec) {
  const std::string& name = rules::agency(key).name;
  const std::optional<std::string>& src = spec.source;
  // The order of the checks matters beyond this function: judge sorts stably by status, so two
  // failed findings reach the reader in the order they are added here.
  std::vector<Finding> items;

  // 1. format
  if (spec.formats.count("EPS"))
    items.push_back(item(Status::ok, "format", "Format EPS", "Format yang diterima."));
  else
    items.push_back(
        item(Status::fix, "format", name + " tidak menerima EPS", "", "", std::nullopt, src));

  // 2. file size
  if (f.bytes > spec.max_bytes)
    items.push_back(item(Status::fix, "filesize", "File terlalu besar (" + mb_label(f.bytes) + ")",
                         "Maksimal " + mb_label(spec.max_bytes) + ".",
                         "Kurangi jumlah anchor atau objek.", std::nullopt, src));
  else if (spec.min_bytes && *spec.min_bytes && f.bytes < *spec.min_bytes)
    items.push_back(item(Status::fix, "filesize", "File terlalu kecil (" + mb_label(f.bytes) + ")",
                         "Minimal " + mb_label(*spec.min_bytes) + ".", "", std::nullopt, src));
  else
    items.push_back(
        item(Status::ok, "filesize", "Ukuran file " + mb_label(f.bytes), "Di dalam batas."));

  // 3. version against the accepted set; the texts name EPS 8 and 10 whatever the set holds
  if (spec.eps_versions && !spec.eps_versions->empty()) {
    // An unread version is a warning and not a failure, since nothing shows that the file breaks
    // the rule; the creator text is quoted to help the user find the program that wrote it.
    if (!f.illustrator) {
      std::string by = f.creator.empty() ? "tidak diketahui" : f.creator;
      items.push_back(
          item(Status::warn, "eps_version", "Versi EPS tidak terbaca",
               "File ini dibuat oleh: " + by + ". " + name + " meminta EPS 8 atau EPS 10.",
               "Simpan ulang sebagai EPS 10.", std::nullopt, src));
    } else {
      // The version must equal a listed one, not merely lie between two: with 8 and 10 listed,
      // version 9 matches neither and is refused.
      bool accepted = std::any_of(spec.eps_versions->begin(), spec.eps_versions->end(),
                                  [&](std::int64_t v) { return f.illustrator->compare(v) == 0; });
      std::string title = "EPS versi Illustrator " + f.illustrator->digits;
      if (accepted)
        items.push_back(item(Status::ok, "eps_version", title, "Versi yang diterima."));
      else
        items.push_back(item(Status::fix, "eps_version", title,
                             name + " meminta EPS 8 atau EPS 10.", "Simpan ulang sebagai EPS 10.",
                             std::nullopt, src));
    }
  }

  // 4. version against the lowest accepted one
  if (spec.eps_min_illustrator && *spec.eps_min_illustrator && f.illustrator) {
    // A minimum of zero counts as none. An unread version adds nothing here, so it is reported
    // only when the accepted set above is filled. A spec with both rules can give two findings
    // with the id "eps_version".
    std::string title = "EPS versi Illustrator " + f.illustrator->digits;
    // A version equal to the minimum passes.
    if (f.illustrator->compare(*spec.eps_min_illustrator) < 0)
      items.push_back(item(Status::fix, "eps_version", title,
                           name + " meminta EPS dari Illustrator CS6 atau CC 2017 ke atas.",
                           "Simpan ulang dengan versi CS6 atau yang lebih baru.", std::nullopt,
                           src));
    else
      items.push_back(item(Status::ok, "eps_version", title, "Versi yang diterima."));
  }

  // 5. artwork size
  if (f.artwork && spec.artwork_mp)
    items.push_back(
        artwork_size_item(f.artwork->mp, *spec.artwork_mp, name + " meminta kotak karya ", src));

  // 6. artboard: the bounding box stands for it; only a too small one is reported
  if (f.artwork && spec.artboard_mp) {
    // The upper bound is used only in the text: with a range of 4 to 25, a size of 3.9 fails,
    // while 4 and 30 both add no finding. The same measured size also feeds the artwork check, so
    // one file can fail both.
    auto [lo, hi] = *spec.artboard_mp;
    double mp = f.artwork->mp;
    if (mp < static_cast<double>(lo))
      items.push_back(item(Status::fix, "artboard", "Ukuran " + mp_label(mp),
                           name + " menetapkan artboard " + std::to_string(lo) + "-" +
                               std::to_string(hi) +
                               " MP dan menolak upload artboard yang lebih kecil.",
                           "Perbesar artboard dan isinya.", std::nullopt, src));
  }

  // 7. live text
  if (!f.fonts.empty()) {
    std::string listed;
    // At most five fonts are named, to keep the text short; a sixth is dropped without a mark, but
    // a single font is enough for the finding.
    for (size_t i = 0; i < f.fonts.size() && i < 5; ++i) {
      if (i) listed += ", ";
      listed += f.fonts[i];
    }
    items.push_back(item(Status::fix, "text", "Teks belum di-outline",
                         "File menyebut font: " + listed + ".",
                         "Ubah semua teks menjadi outline, lalu simpan ulang.", std::nullopt, src));
  }

  // 8. embedded raster images
  if (f.rasters != 0)
    items.push_back(item(Status::fix, "raster",
                         "Ada gambar raster di dalam EPS (" + std::to_string(f.rasters) + ")",
                         "File vektor tidak boleh berisi gambar piksel.",
                         "Hapus gambarnya atau trace menjadi vektor.", std::nullopt, src));

  // 9. the geometry note
  items.push_back(
      item(Status::info, "geometry", "Path tidak bisa diperiksa dari EPS",
           "Path terbuka, titik nyasar dan objek di luar artboard dibaca dari file SVG.",
           "Periksa juga file SVG sumbernya dengan tavrelCek."));
  // The geometry note above has status info, which verdict ignores, so it is present in every EPS
  // checklist without lowering the outcome.
  return items;
}

}  // namespace tavrel_cek::report
