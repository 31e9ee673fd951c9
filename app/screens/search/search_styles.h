#pragma once

// The looks of the search views (home search results, find in chat, the share-link sheet), installed
// once on the screen.

namespace plimo {

void installSearchStyles();

}  // namespace plimo
