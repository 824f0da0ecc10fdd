// File names handed out in this run of the plug-in. Several outputs (association
// logs, film-print images, data sets without a UID) would reuse a fixed name
// and overwrite an earlier file of the same run; these give the first use the
// plain name and later ones _2, _3 ... before the extension.
#pragma once

#include <string>

// stem + extension the first time in this run, then stem_2 + extension, ...
std::string uniqueNameInRun(const std::string& stem, const std::string& extension);

// Forgets every name handed out (a fresh run, for tests).
void forgetNamesInRun();
