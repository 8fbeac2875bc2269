#pragma once

// The application callbacks around the frame loop.
int SmAppInit();
// 0 asks WinMain to stop.
int SmAppIdle();
int SmAppExit();
// Where a start that failed looked for its data and what it found there, as
// program says it; useBuild tells how to use the data `make build` makes.
void ReportDataSource(const char* program, bool archiveRead, const char* useBuild);
