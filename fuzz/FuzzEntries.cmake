# The fuzz targets: their entry functions (LLVMFuzzerTestOneInput) and what each is built
# from. Shared by the libFuzzer build (fuzz/CMakeLists.txt) and the corpus replay test
# (tests/reliability/), which runs every seed of fuzz/corpus/<target>/ through the same
# entry function in the normal build. Included by both; the library below is made once.
set(LTS_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# answer       an answer body through a reading operation, transport answering from memory
# answer_wire  the same through the real transport and a scripted loopback server
# row          a row object of an answer decoded into an application row
# text         the UTF-8 and wide text conversion, both ways
# request      the local service's request handling (method, target, body)
# batch        a row batch body through the service's two batch readers, which must agree
# one_pass     an answer body read in one pass and through a document, which must agree
# client_answer  an answer through a Client's reading operation and the free function's,
#              over the wire, which must agree
set(LTS_FUZZ_TARGETS answer answer_wire row text request batch one_pass client_answer)
set(LTS_FUZZ_answer_SOURCE AnswerFuzzer.cpp)
set(LTS_FUZZ_answer_LIBS lts_fuzz_client)
set(LTS_FUZZ_answer_wire_SOURCE AnswerWireFuzzer.cpp)
set(LTS_FUZZ_answer_wire_LIBS LumoTableStore lts_test_support)
set(LTS_FUZZ_row_SOURCE RowFuzzer.cpp)
set(LTS_FUZZ_row_LIBS lts_fuzz_client)
set(LTS_FUZZ_text_SOURCE TextFuzzer.cpp)
set(LTS_FUZZ_text_LIBS KoraPlatform)
set(LTS_FUZZ_request_SOURCE RequestFuzzer.cpp)
set(LTS_FUZZ_request_LIBS TableStoreLocal LTS::RapidJSON)
set(LTS_FUZZ_batch_SOURCE BatchFuzzer.cpp)
set(LTS_FUZZ_batch_LIBS TableStoreLocal)
set(LTS_FUZZ_batch_INCLUDES ${LTS_FUZZ_DIR}/../server/src)
set(LTS_FUZZ_one_pass_SOURCE OnePassFuzzer.cpp)
set(LTS_FUZZ_one_pass_LIBS lts_fuzz_client)
set(LTS_FUZZ_client_answer_SOURCE ClientAnswerFuzzer.cpp)
set(LTS_FUZZ_client_answer_LIBS LumoTableStore lts_test_support)

# lts_fuzz_client: the client library and the host components, linked from their compiled
# parts with the in-memory transport in place of the real one (KoraTransport). The row
# decoder is internal to the shared library, so the targets that call it take it from here.
if(NOT TARGET lts_fuzz_client)
  add_library(lts_fuzz_transport OBJECT ${LTS_FUZZ_DIR}/InMemoryTransport.cpp)
  target_link_libraries(lts_fuzz_transport PUBLIC KoraPlatformCore)
  add_library(lts_fuzz_client STATIC)
  target_link_libraries(lts_fuzz_client PUBLIC
    LumoTableStoreCore LumoTableStoreDecision LumoTableStoreJson KoraPlatformCore
    lts_fuzz_transport)
endif()

# Sets `out` to whether every library that fuzz target `name` needs is part of this build.
function(lts_fuzz_target_available name out)
  set(available TRUE)
  foreach(lib IN LISTS LTS_FUZZ_${name}_LIBS)
    if(NOT TARGET ${lib})
      set(available FALSE)
    endif()
  endforeach()
  set(${out} ${available} PARENT_SCOPE)
endfunction()

# lts_add_fuzz_executable(NAME EXECUTABLE [extra sources...]): an executable of fuzz target
# NAME's entry function and the given sources (a main, or none when libFuzzer brings it).
function(lts_add_fuzz_executable name executable)
  add_executable(${executable} ${LTS_FUZZ_DIR}/${LTS_FUZZ_${name}_SOURCE} ${ARGN})
  target_include_directories(${executable} PRIVATE ${LTS_FUZZ_DIR} ${LTS_FUZZ_${name}_INCLUDES})
  target_link_libraries(${executable} PRIVATE ${LTS_FUZZ_${name}_LIBS})
endfunction()
