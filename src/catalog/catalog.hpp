// The model catalog's public face: records, presets, embeddings, GPU reading,
// recommendation, family and compatibility rules, preset graph, edit mode.
#pragma once

#include "catalog/compat.hpp"
#include "catalog/edit_mode.hpp"
#include "catalog/embeddings.hpp"
#include "catalog/families.hpp"
#include "catalog/gpu.hpp"
#include "catalog/graph.hpp"
#include "catalog/presets.hpp"
#include "catalog/recommend.hpp"
#include "catalog/records.hpp"
#include "catalog/repos.hpp"
