// The one ordered registration of every container format: the order is the order in which
// detection tries the signatures. Programs and tests call it once at start; more calls do nothing.
#pragma once

void RegisterContainerFormats();
