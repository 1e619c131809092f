/*
 * Judges the measured facts of an SVG file against one agency's vector rules and returns the
 * findings. Single limits such as file size and artboard are compared in code, while the defects
 * that come as lists of marked shapes are driven by a table, whose rows hold the status, the texts
 * and the name of the list to count. Format, file size and anchors always produce a line; the
 * other steps stay silent when the agency has no such rule or nothing was found. Agency limits
 * come from the spec passed in, anchor thresholds from the shared craft values. The function holds
 * no state, so the order of the findings depends only on the order of the steps and table rows.
 */
#include <algorithm>
#include <cmath>

#include "support/numfmt.hpp"
#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::report {

namespace {

// One row of the table-driven checks. A row adds a finding only when its list is not empty, so it
// needs no text for the ok case.
struct MarksCheck {
  // Becomes the finding's id and may differ from key: the row "raster" counts the list "images".
  const char* id;
  // Used twice: to choose the list to count and, unchanged, as the marks value of the finding. It
  // must therefore match both a name in marks_count and the facts key the page highlights.
  const char* key;
  Status status;
  // Ends with an open bracket on purpose; the loop appends the count and the closing bracket.
  const char* title;
  const char* why;
  const char* how;
  // Where the help link comes from: kNone gives no link, kSpec the agency's own vector source, and
  // kQuality a fixed quality page that is the same for every agency.
  enum { kNone, kSpec, kQuality } source;
};

// Row order is the order in which these findings are emitted.
constexpr MarksCheck MARKS_CHECKS[] = {
    {"raster", "images", Status::fix, "Ada gambar raster di dalam vektor (",
     "File vektor tidak boleh berisi gambar piksel.", "Hapus gambarnya, atau trace menjadi vektor.",
     MarksCheck::kSpec},
    {"text", "texts", Status::fix, "Teks belum di-outline (",
     "Teks yang masih berupa font bisa berubah atau hilang di komputer pembeli.",
     "Ubah semua teks menjadi outline.", MarksCheck::kSpec},
    {"open_paths", "open_filled", Status::fix, "Path terbuka pada bentuk berwarna (",
     "Bentuk yang diberi warna isi tapi ujung path-nya tidak tersambung.", "Tutup (join) path-nya.",
     MarksCheck::kNone},
    {"stray", "stray", Status::fix, "Titik nyasar (",
     "Anchor point tunggal tanpa bentuk. Tidak terlihat, tapi terhitung objek dan sering ditandai "
     "reviewer.",
     "Hapus titik-titik itu.", MarksCheck::kNone},
    {"hidden", "hidden", Status::fix, "Objek tersembunyi atau tanpa warna (",
     "Objek yang disembunyikan atau tidak punya isi dan garis tetap ikut terkirim.",
     "Hapus objek tersembunyi dan path kosong.", MarksCheck::kQuality},
    {"outside", "outside_full", Status::fix, "Objek di luar artboard (",
     "Objek yang seluruhnya berada di luar artboard harus dihapus.",
     "Hapus objek di luar artboard.", MarksCheck::kQuality},
    {"outside_partial", "outside_partial", Status::warn, "Objek keluar dari tepi artboard (",
     "Sebagian objek melewati tepi artboard, termasuk yang tertutup clipping mask. Reviewer bisa "
     "menganggapnya "
     "objek di luar artboard.",
     "Potong bagian yang keluar supaya semua isi berada di dalam artboard.", MarksCheck::kNone},
    {"specks", "specks", Status::warn, "Bintik sangat kecil (",
     "Bentuk berwarna yang terlalu kecil untuk terlihat. Biasanya sisa auto-trace dan dianggap "
     "kotor.",
     "Hapus bintik-bintik itu.", MarksCheck::kNone},
    {"duplicates", "duplicates", Status::warn, "Objek kembar bertumpuk (",
     "Bentuk yang sama persis ditumpuk di tempat yang sama. Menambah berat file tanpa terlihat.",
     "Hapus salinan yang menumpuk.", MarksCheck::kNone},
    {"overnoded", "overnoded", Status::warn, "Path dengan anchor terlalu rapat (",
     "Banyak titik berjarak sangat dekat. Garis bisa terlihat bergerigi dan file sulit diedit.",
     "Sederhanakan path tersebut.", MarksCheck::kNone},
};

// Maps a table key to the length of its list. The last return takes any key not tested above, so a
// new row in the table needs its own test here; otherwise it would report the overnoded count.
size_t marks_count(const SvgFacts& f, std::string_view key) {
  if (key == "images") return f.images.size();
  if (key == "texts") return f.texts.size();
  if (key == "open_filled") return f.open_filled.size();
  if (key == "stray") return f.stray.size();
  if (key == "hidden") return f.hidden.size();
  if (key == "outside_full") return f.outside_full.size();
  if (key == "outside_partial") return f.outside_partial.size();
  if (key == "specks") return f.specks.size();
  if (key == "duplicates") return f.duplicates.size();
  return f.overnoded.size();
}

// The artboard sides are doubles, and std::to_string would print 4000 as 4000.000000.
std::string plain(double whole) {
  return support::integer_digits(whole);
}

}  // namespace

// The display name is looked up by key while the limits come from spec, so both must belong to the
// same agency or the texts will name the wrong one. An unknown key throws before any finding is
// made.
std::vector<Finding> svg_items(const SvgFacts& f, std::string_view key,
                               const rules::VectorSpec& spec) {
  const std::string& name = rules::agency(key).name;
  const std::optional<std::string>& src = spec.source;
  // An absent set and an empty one count the same. The flag only changes the advice text for
  // agencies that refuse SVG; it does not check a version.
  bool eps_versions = spec.eps_versions && !spec.eps_versions->empty();
  std::vector<Finding> items;

  // 1. format; the other steps run whether or not the agency takes SVG
  if (!spec.formats.count("SVG")) {
    std::string need = spec.needs_preview ? "EPS beserta pratinjau JPG dengan nama yang sama"
                                          : "EPS 8 atau EPS 10";
    // The first part is made a std::string because two plain character pointers cannot be joined
    // with +. A spec with EPS versions and no preview gives "Simpan sebagai EPS 10."; one with a
    // preview and no versions gives "Simpan sebagai EPS." plus the preview sentence.
    std::string how = std::string(eps_versions ? "Simpan sebagai EPS 10." : "Simpan sebagai EPS.") +
                      (spec.needs_preview ? " Sertakan JPG pratinjau dengan nama yang sama." : "");
    items.push_back(item(Status::fix, "format", name + " tidak menerima SVG",
                         name + " meminta " + need +
                             ". Hasil pemeriksaan di bawah tetap berlaku untuk file EPS yang Anda "
                             "buat dari SVG ini.",
                         how, std::nullopt, src));
  } else {
    items.push_back(item(Status::ok, "format", "Format SVG", "Format yang diterima."));
  }

  // 2. file size; there is no lower bound for SVG files
  if (f.bytes > spec.max_bytes)
    items.push_back(item(Status::fix, "filesize", "File terlalu besar (" + mb_label(f.bytes) + ")",
                         "Maksimal " + mb_label(spec.max_bytes) + ".",
                         "Kurangi jumlah anchor atau hapus objek yang tidak perlu.", std::nullopt,
                         src));
  else
    items.push_back(
        item(Status::ok, "filesize", "Ukuran file " + mb_label(f.bytes), "Di dalam batas."));

  // 3. artboard size
  const Artboard& a = f.artboard;
  // Without an artboard range the step adds nothing, not even an ok line. Both ends of the range
  // are accepted.
  if (spec.artboard_mp) {
    auto [lo, hi] = *spec.artboard_mp;
    if (a.mp < static_cast<double>(lo)) {
      // Keeps the division below defined when the artboard has no width or height.
      double area = std::max(1.0, a.px_w * a.px_h);
      // A scale factor for each side, so the area ratio goes under a root. A 2000 x 2000 artboard
      // with a lower limit of 15 MP gives sqrt(15000000 / 4000000), about 1.94.
      double factor = std::sqrt(static_cast<double>(lo) * 1000000.0 / area);
      items.push_back(
          item(Status::fix, "artboard",
               "Artboard " + plain(a.px_w) + " x " + plain(a.px_h) + " px (" + mp_label(a.mp) + ")",
               name + " menetapkan artboard " + std::to_string(lo) + "-" + std::to_string(hi) +
                   " MP dan menolak upload artboard yang lebih kecil.",
               "Perbesar artboard dan isinya sekitar " + support::fmt_fixed(factor, 1) +
                   "x. Vektor tidak kehilangan kualitas saat diperbesar.",
               std::nullopt, src));
    } else if (a.mp > static_cast<double>(hi)) {
      items.push_back(item(Status::fix, "artboard",
                           "Artboard terlalu besar (" + mp_label(a.mp) + ")",
                           "Maksimal " + std::to_string(hi) + " MP.",
                           "Perkecil artboard dan isinya.", std::nullopt, src));
    } else {
      items.push_back(
          item(Status::ok, "artboard", "Artboard " + mp_label(a.mp), "Di dalam batas."));
    }
  }

  // 4. artboard origin
  if (spec.origin_zero && !a.origin_zero)
    items.push_back(item(Status::warn, "origin", "Titik awal artboard bukan (0,0)",
                         "Artboard dimulai di (" + support::fmt_g(a.x) + ", " +
                             support::fmt_g(a.y) + "). " + name +
                             " meminta titik awal di pojok kiri atas.",
                         "Pindahkan titik awal artboard ke (0,0).", std::nullopt, src));

  // 5. artwork size
  if (spec.artwork_mp && f.artwork)
    items.push_back(artwork_size_item(
        f.artwork->mp, *spec.artwork_mp,
        name + " mengukur kotak di sekeliling karya (bukan artboard) dan meminta ", src));

  // 6. the marks lists
  for (const auto& c : MARKS_CHECKS) {
    size_t n = marks_count(f, c.key);
    // An empty list leaves no trace in the checklist, unlike file size or anchors, which report
    // ok.
    if (n == 0) continue;
    // Stays empty for kNone rows, which then carry no link.
    std::optional<std::string> source;
    if (c.source == MarksCheck::kSpec) source = src;
    if (c.source == MarksCheck::kQuality) source = "ss_vector_quality";
    // Three unconverted texts give the title "Teks belum di-outline (3)" and the marks value
    // "texts".
    items.push_back(item(c.status, c.id, c.title + std::to_string(n) + ")", c.why, c.how,
                         std::string(c.key), source));
  }

  // 7. anchors
  const auto& craft = rules::CRAFT;
  // Either limit alone is enough: with 120000 in total and 1500 per path, a file of 2000 anchors
  // still warns if one path holds 1600. Values equal to a limit pass.
  if (f.anchors > craft.anchors_total || f.max_anchors > craft.anchors_per_path)
    items.push_back(item(Status::warn, "anchors",
                         "Jumlah anchor tinggi (" + support::group_thousands(f.anchors) + " total)",
                         "Satu path berisi sampai " + support::group_thousands(f.max_anchors) +
                             " anchor. Reviewer menganjurkan jumlah anchor secukupnya.",
                         "Sederhanakan path yang paling berat."));
  else
    items.push_back(item(Status::ok, "anchors",
                         "Jumlah anchor wajar (" + support::group_thousands(f.anchors) + ")",
                         std::to_string(f.shapes) + " objek, paling banyak " +
                             std::to_string(f.max_anchors) + " anchor per objek."));

  // 8. effects (clip paths do not count)
  std::int64_t effects = f.filters + f.masks + f.blend;
  // The three counts are added, so 2 filters, 1 mask and 1 blend mode show as 4. How serious that
  // is depends on the agency: the spec sets the status, and a spec without one falls back to a
  // warning.
  if (effects != 0)
    items.push_back(
        item(spec.filters.value_or(Status::warn), "effects",
             "Efek, mask, atau blend mode (" + std::to_string(effects) + ")",
             "Efek berbasis piksel dan sebagian mask tidak bertahan saat disimpan sebagai EPS.",
             "Expand efeknya menjadi bentuk biasa.", std::nullopt, src));

  // 9. transparency
  if (f.transparency != 0 && spec.transparency == Status::warn)
    items.push_back(item(
        Status::warn, "transparency", "Transparansi (" + std::to_string(f.transparency) + " objek)",
        "Sebagian teknik transparansi berubah saat disimpan sebagai EPS 8/10.",
        "Ratakan (flatten) transparansinya sebelum menyimpan EPS, lalu cek hasilnya.", std::nullopt,
        src));

  // 10. open strokes
  if (f.open_stroked != 0)
    items.push_back(item(Status::info, "open_strokes",
                         "Garis terbuka (" + std::to_string(f.open_stroked) + ")",
                         "Path terbuka yang hanya punya garis (stroke). Ini wajar untuk garis.",
                         "Kalau agensi meminta, ubah garis menjadi bentuk (expand)."));

  // 11. gradients
  if (f.gradients != 0)
    items.push_back(item(Status::info, "gradients", "Gradasi (" + std::to_string(f.gradients) + ")",
                         "Pastikan gradasinya halus, tanpa pita warna (banding).",
                         "Cek di zoom besar.", std::nullopt, "ss_vector_quality"));
  // Steps with a zero count have added nothing. Transparency is also left out when the spec rates
  // it as anything but a warning, even if the file contains some.
  return items;
}

}  // namespace tavrel_cek::report
