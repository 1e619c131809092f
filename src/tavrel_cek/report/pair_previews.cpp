/*
 * Links each EPS in a batch with the JPG that shares its name and rewrites their "freepik" entries
 * to match. It works on results that are already judged: names are grouped by stem, then each
 * group's EPS gains a finding on its preview and the JPG is judged again as a preview. Entries of
 * other agencies stay as they were.
 */
#include <algorithm>

#include "support/file_names.hpp"
#include "support/text.hpp"
#include "tavrel_cek/report/report.hpp"

namespace tavrel_cek::report {

namespace {

// The last path component of a display name: "/" and "\" both separate.
struct Group {
  // Kept in lower case, so "Logo.EPS" and "logo.jpg" fall into one group.
  std::string stem;
  std::vector<std::pair<std::string, std::string>> by_suffix;  // lower-cased suffix -> job id

  const std::string* find(std::string_view suffix) const {
    for (const auto& [s, id] : by_suffix)
      if (s == suffix) return &id;
    return nullptr;
  }
};

CheckResult* find_result(std::vector<std::pair<std::string, CheckResult>>& results,
                         const std::string& id) {
  for (auto& [k, r] : results)
    if (k == id) return &r;
  return nullptr;
}

const std::string& name_of(const std::vector<std::pair<std::string, std::string>>& names,
                           const std::string& id) {
  // Static, because the function returns a reference that must outlive the call when the id is
  // unknown.
  static const std::string empty;
  for (const auto& [k, n] : names)
    if (k == id) return n;
  return empty;
}

// The verdict is stored, not computed on reading, so this must follow every change to the items.
void resort(AgencyResult& r) {
  sort_items(r.items);
  r.verdict = verdict(r.items);
}

}  // namespace

void pair_previews(std::vector<std::pair<std::string, CheckResult>>& results,
                   const std::vector<std::pair<std::string, std::string>>& names) {
  // 1. Group by lower-cased stem, groups in the order their stem first occurs; a later name with
  // the same stem and suffix replaces the earlier one.
  std::vector<Group> groups;
  for (const auto& [id, display] : names) {
    const std::string_view comp = support::last_component(display);
    std::string lstem = support::lower(support::stem(comp));
    std::string lsuffix = support::lower(support::suffix(comp));
    auto g =
        std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.stem == lstem; });
    if (g == groups.end()) {
      groups.push_back(Group{lstem, {}});
      // Adding a group may move the whole vector, so the old iterator cannot be used and is taken
      // anew.
      g = std::prev(groups.end());
    }
    auto s = std::find_if(g->by_suffix.begin(), g->by_suffix.end(),
                          [&](const auto& p) { return p.first == lsuffix; });
    if (s != g->by_suffix.end())
      s->second = id;
    else
      g->by_suffix.emplace_back(lsuffix, id);
  }

  for (const Group& g : groups) {
    const std::string* eps_id = g.find(".eps");
    const std::string* jpg_id = g.find(".jpg");
    // With both suffixes in a group, ".jpg" wins and the ".jpeg" file is left alone.
    if (!jpg_id) jpg_id = g.find(".jpeg");

    CheckResult* eps = eps_id ? find_result(results, *eps_id) : nullptr;
    AgencyResult* fp = eps ? eps->find("freepik") : nullptr;
    if (fp) {
      // An earlier preview finding is dropped first, so a repeated call replaces it instead of
      // adding a second one.
      fp->items.erase(std::remove_if(fp->items.begin(), fp->items.end(),
                                     [](const Finding& f) { return f.id == "preview"; }),
                      fp->items.end());
      // A JPG that is named but has no result counts as missing.
      CheckResult* jpg = jpg_id ? find_result(results, *jpg_id) : nullptr;
      if (jpg) {
        std::string jpg_name(support::last_component(name_of(names, *jpg_id)));
        fp->items.push_back(
            item(Status::ok, "preview", "Ada pratinjau JPG dengan nama yang sama", jpg_name, ""));
        AgencyResult* fpj = jpg->find("freepik");
        const auto* raster = std::get_if<RasterFacts>(jpg->facts.get());
        if (fpj && raster) {
          // The stored facts are judged again without measuring the file, and the new list
          // replaces the old one whole. It is unsorted and its verdict outdated until the resort
          // at the end of the loop.
          fpj->items = raster_items(*raster, rules::agency("freepik").raster, true);
          fpj->role =
              "pratinjau untuk " + std::string(support::last_component(name_of(names, *eps_id)));
        }
      } else {
        fp->items.push_back(
            item(Status::fix, "preview", "Pratinjau JPG belum ada",
                 "Freepik meminta file .jpg bernama " + g.stem + ".jpg di samping file EPS.",
                 "Buat JPG dengan nama yang sama, lalu periksa keduanya bersama.", std::nullopt,
                 "fp_vector"));
      }
      resort(*fp);
    }
    // This also runs for a JPG without an EPS, where sorting again leaves the list as judge made
    // it.
    if (jpg_id) {
      CheckResult* jpg = find_result(results, *jpg_id);
      AgencyResult* fpj = jpg ? jpg->find("freepik") : nullptr;
      if (fpj) resort(*fpj);
    }
  }
}

}  // namespace tavrel_cek::report
