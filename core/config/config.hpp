#pragma once
// The configuration store in one include: records, paths, reading and writing
// config.toml, loading with migrations, profile operations and run credentials.

#include "config/credentials.hpp"
#include "config/load.hpp"
#include "config/parse.hpp"
#include "config/paths.hpp"
#include "config/profile_ops.hpp"
#include "config/records.hpp"
#include "config/site.hpp"
#include "config/write.hpp"
