#pragma once

#include <QString>

class TContactDBModel;

// The import wizard's whole run on AFile, driven as a person would (file
// chosen, Next, Next, Yes, wait, Finish) on the offscreen platform.
// Returns the number of contacts stored afterwards.
int RunImportWizard(TContactDBModel& AModel, const QString& AFile);
