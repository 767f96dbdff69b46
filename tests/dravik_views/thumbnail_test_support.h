#pragma once
// Lets the thumbnail worker take what earlier steps of a test queued (the
// engine refusing every recovery, the converter writing nothing), then stops it.
void DrainThumbnailQueue();
