/*
 * Turns the measured facts of one raster image into checklist findings by comparing them with one
 * agency's limits. Ordinary judging runs seven steps in a fixed order and none of them ends the
 * run early, so one bad file can collect several fixes. Format, resolution, file size and colour
 * each add exactly one finding, while compression, sharpness and noise add one only when their
 * measurement exists. Judging as a preview takes a separate path that looks just at the format and
 * the longest side. Nothing is kept between calls, and the findings leave here unsorted and
 * without a verdict.
 */
#include <algorithm>
#include <cmath>

#include "support/errors.hpp"
#include "support/numfmt.hpp"
#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::report {

namespace {

// Gives one finding for a JPEG and two for other formats, since the size is judged even when the
// format is wrong. The limits come from the "freepik" entry whichever agency the caller is working
// on.
std::vector<Finding> preview_items(const RasterFacts& f) {
  const auto& px = rules::agency("freepik").vector.preview_px;
  // The pixel range is optional in the rules, so it has to be tested before it is unpacked below.
  // Dropping it from the table makes preview judging throw instead of passing every size.
  if (!px) throw support::LookupError("aturan Freepik tidak memuat ukuran pratinjau");
  auto [lo, hi] = *px;
  // Only the longer side counts, so orientation makes no difference: 6000 x 4000 and 4000 x 6000
  // are both judged as 6000.
  std::int64_t side = std::max(f.width, f.height);
  std::string side_s = std::to_string(side);
  std::vector<Finding> items;
  if (f.format != "JPEG")
    items.push_back(
        item(Status::fix, "preview_format", "Pratinjau harus JPG",
             "Freepik meminta pratinjau .jpg untuk file EPS. File ini " + f.format + ".",
             "Simpan pratinjau sebagai JPG dengan nama yang sama dengan file EPS.", std::nullopt,
             "fp_vector"));
  // Both ends are allowed. With the range 2000 to 10000, a side of 2000 passes and 1999 gets a
  // fix.
  if (lo <= side && side <= hi)
    items.push_back(item(Status::ok, "preview_size", "Ukuran pratinjau sesuai",
                         "Sisi terpanjang " + side_s + " px."));
  else
    items.push_back(item(Status::fix, "preview_size", "Ukuran pratinjau di luar batas",
                         "Sisi terpanjang " + side_s + " px; Freepik meminta " +
                             std::to_string(lo) + "-" + std::to_string(hi) + " px.",
                         "Ekspor ulang pratinjau dengan ukuran di dalam batas itu.", std::nullopt,
                         "fp_psd"));
  return items;
}

}  // namespace

std::vector<Finding> raster_items(const RasterFacts& f, const rules::RasterSpec& spec,
                                  bool as_preview) {
  // The spec argument is not used on this path, so a preview never gets the resolution, file size,
  // colour or quality findings below.
  if (as_preview) return preview_items(f);
  const auto& craft = rules::CRAFT;
  const std::optional<std::string>& src = spec.source;
  std::vector<Finding> items;

  // 1. format
  if (spec.formats.count(f.format))
    items.push_back(item(Status::ok, "format", "Format JPEG", "Format yang diterima."));
  else
    items.push_back(item(Status::fix, "format", "Format " + f.format + " tidak diterima",
                         "Untuk foto dan ilustrasi, agensi ini hanya menerima JPEG.",
                         "Simpan ulang sebagai JPEG kualitas tertinggi.", std::nullopt, src));

  // 2. resolution
  std::string mp = mp_label(f.mp);
  std::string size = std::to_string(f.width) + " x " + std::to_string(f.height);
  // The order of these branches matters: the hard limits come first, so the preferred size is
  // compared only for images that already lie within them. Exactly min_mp or max_mp is accepted.
  if (f.mp < static_cast<double>(spec.min_mp)) {
    // Each side becomes a double before the multiplication, which keeps the product out of integer
    // overflow. The floor of 1.0 prevents a division by zero when a side is 0.
    double pixels = std::max(1.0, static_cast<double>(f.width) * static_cast<double>(f.height));
    // The factor applies to each side while the pixel count grows with its square, hence the root.
    // For 1000 x 1000 pixels and a minimum of 4 MP it is sqrt(4000000 / 1000000) = 2.
    double factor = std::pow(static_cast<double>(spec.min_mp) * 1000000.0 / pixels, 0.5);
    items.push_back(
        item(Status::fix, "resolution", "Resolusi terlalu kecil (" + mp + ")",
             size + " piksel. Minimal " + mp_label(static_cast<double>(spec.min_mp)) + ".",
             "Buat ulang gambar dalam ukuran lebih besar. Memperbesar (upscale) sekitar " +
                 support::fmt_fixed(factor, 1) +
                 "x bisa membuatnya lolos batas ukuran, tapi gambar jadi lembut dan berisiko "
                 "ditolak sebagai kualitas "
                 "rendah.",
             std::nullopt, src));
  } else if (f.mp > static_cast<double>(spec.max_mp)) {
    items.push_back(item(Status::fix, "resolution", "Resolusi terlalu besar (" + mp + ")",
                         "Maksimal " + mp_label(static_cast<double>(spec.max_mp)) + ".",
                         "Perkecil gambar sampai di bawah batas.", std::nullopt, src));
  } else if (spec.preferred_mp && *spec.preferred_mp &&
             f.mp < static_cast<double>(*spec.preferred_mp)) {
    // Reached only when a preferred size is set and not zero; zero reads like an absent one. With
    // a minimum of 4 and a preference of 5, an image of 4.5 MP warns and one of 5 MP is ok.
    items.push_back(item(Status::warn, "resolution",
                         "Resolusi " + mp + ", di bawah yang dianjurkan",
                         "Minimal " + mp_label(static_cast<double>(spec.min_mp)) +
                             " terpenuhi, tapi agensi ini menganjurkan " +
                             mp_label(static_cast<double>(*spec.preferred_mp)) + " atau lebih.",
                         "Kalau bisa, buat ulang dalam ukuran lebih besar.", std::nullopt, src));
  } else {
    items.push_back(
        item(Status::ok, "resolution", "Resolusi " + mp, size + " piksel, di dalam batas."));
  }

  // 3. file size
  std::string bytes = mb_label(f.bytes);
  // Limits are compared in bytes, not in the rounded label, so a file can be refused although its
  // label looks equal to the limit. The lower bound is skipped when it is absent or zero.
  if (f.bytes > spec.max_bytes)
    items.push_back(item(Status::fix, "filesize", "File terlalu besar (" + bytes + ")",
                         "Maksimal " + mb_label(spec.max_bytes) + ".",
                         "Simpan ulang dengan ukuran sedikit lebih kecil.", std::nullopt, src));
  else if (spec.min_bytes && *spec.min_bytes && f.bytes < *spec.min_bytes)
    items.push_back(item(Status::fix, "filesize", "File terlalu kecil (" + bytes + ")",
                         "Minimal " + mb_label(*spec.min_bytes) + ".",
                         "Simpan dengan kompresi lebih rendah (kualitas JPEG lebih tinggi).",
                         std::nullopt, src));
  else
    items.push_back(item(Status::ok, "filesize", "Ukuran file " + bytes, "Di dalam batas."));

  // 4. colour: a CMYK image is judged on its mode alone
  if (f.mode == "CMYK")
    items.push_back(item(Status::fix, "color", "Mode warna CMYK", "Agensi meminta gambar RGB.",
                         "Ubah ke RGB (sRGB) lalu simpan ulang.", std::nullopt, src));
  else if (f.profile.empty())
    items.push_back(item(Status::info, "color", "Tanpa profil warna",
                         "Tidak ada profil warna yang tertanam, jadi gambar dibaca sebagai sRGB.",
                         "Biasanya aman. Untuk pasti, ekspor dengan profil sRGB."));
  else if (spec.color.count(f.profile))
    items.push_back(
        item(Status::ok, "color", "Profil warna " + f.profile, "Profil yang diterima."));
  else
    items.push_back(
        item(spec.color_soft ? Status::warn : Status::fix, "color", "Profil warna " + f.profile,
             std::string("Agensi ini ") + (spec.color_soft ? "menganjurkan" : "meminta") + " sRGB.",
             "Konversi ke sRGB saat menyimpan.", std::nullopt, src));

  // 5. JPEG compression
  if (f.jpeg_quality) {
    std::string q = std::to_string(*f.jpeg_quality);
    // Low quality is at most a warning here, never a fix. A quality of 87 is ok against a minimum
    // of 85 but warns against 90. Without a quality value the step adds no line at all.
    if (*f.jpeg_quality < spec.min_jpeg_quality)
      items.push_back(item(Status::warn, "compression",
                           "Kompresi JPEG tinggi (kualitas sekitar " + q + ")",
                           "Kompresi tinggi menimbulkan artefak kotak-kotak yang dicari reviewer.",
                           "Simpan ulang dengan kualitas JPEG tertinggi.", std::nullopt, src));
    else
      items.push_back(
          item(Status::ok, "compression", "Kualitas JPEG sekitar " + q, "Kompresi rendah."));
  }

  // 6. sharpness
  if (f.detail) {
    // Lower detail means a softer image, so the stricter threshold must be tested first. With 0.3
    // and 0.42 as the limits, 0.25 is a fix, 0.35 a warning and 0.42 ok.
    if (*f.detail < craft.detail_fix)
      items.push_back(item(
          Status::fix, "sharpness", "Gambar sangat lembut",
          "Detail halusnya hampir tidak ada, seperti gambar yang diperbesar jauh atau buram. "
          "Reviewer menolak ini sebagai fokus atau kualitas rendah.",
          "Buat ulang dalam resolusi asli yang lebih besar, jangan diperbesar dari gambar kecil."));
    else if (*f.detail < craft.detail_warn)
      items.push_back(item(
          Status::warn, "sharpness", "Gambar agak lembut",
          "Detail halusnya kurang, seperti hasil perbesaran (upscale). Cek di zoom 100% sebelum "
          "upload.",
          "Kalau tepinya terlihat kabur di 100%, buat ulang dalam resolusi asli."));
    else
      items.push_back(item(Status::ok, "sharpness", "Ketajaman wajar", "Detail halus masih ada."));
  }

  // 7. noise
  if (f.noise) {
    // Noise runs the other way from detail: higher is worse and the thresholds themselves count as
    // reached. With 1.5 and 3.0 as the limits, 3.0 is a fix, 1.5 a warning and 1.4 ok.
    if (*f.noise >= craft.noise_fix)
      items.push_back(item(Status::fix, "noise", "Noise tinggi",
                           "Bintik-bintik halus terlihat di area rata.",
                           "Kurangi noise (denoise) lalu cek lagi di zoom 100%."));
    else if (*f.noise >= craft.noise_warn)
      items.push_back(item(Status::warn, "noise", "Ada sedikit noise",
                           "Terlihat bintik halus di area rata.",
                           "Cek di zoom 100%. Kalau terlihat, kurangi noise sedikit."));
    else
      items.push_back(item(Status::ok, "noise", "Noise rendah", "Area rata bersih."));
  }
  return items;
}

}  // namespace tavrel_cek::report
