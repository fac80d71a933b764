# The fuzz targets, one per reader of outside input, each with the library it
# reads through: fuzz/fuzz_<name>.cpp linked with <library>. Both the libFuzzer
# build (fuzz/CMakeLists.txt) and the replay of seeds and findings in the
# normal test run (tests/fuzz) take their targets from this one list.
set(JX_FUZZ_TARGETS
  description:jxcommon
  registry:jxcommon
  settings:jxcommon
  zip:jxcommon
  version:jxcommon
  update_signature:jxcommon
  http_text:jxsite
  remote_docs:jxsite
  effect_record:jxtools
  shell_link:jxgamesearch
  wine_registry:jxgamesearch
  desktop_entry:jxgamesearch
)

# jx_for_each_fuzz_target(<function>): calls <function>(name library) for
# every target.
macro(jx_for_each_fuzz_target fn)
  foreach(jx_fuzz_entry IN LISTS JX_FUZZ_TARGETS)
    string(REPLACE ":" ";" jx_fuzz_pair "${jx_fuzz_entry}")
    list(GET jx_fuzz_pair 0 jx_fuzz_name)
    list(GET jx_fuzz_pair 1 jx_fuzz_lib)
    cmake_language(CALL ${fn} ${jx_fuzz_name} ${jx_fuzz_lib})
  endforeach()
endmacro()
