// The standard Lua libraries a template script gets: base, package,
// coroutine, table, string, math and utf8; of io only what reads files, of
// os only what tells the time. Nothing runs programs, loads native code,
// ends the process, writes, removes or renames files, reads the environment
// or standard input, or sets the locale; there is no debug library.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

// Opens the libraries into the state; package.searchers holds the preload
// searcher and the Lua file searcher.
void openScriptLibraries(lua_State* L);

}  // namespace Core
}  // namespace Quorvane
