# The libraries the project builds on, each found here, once and in one way, before the
# parts that use them; the parts link the imported targets below. What only an optional
# part needs is required when that part is built.
#
#   cpprestsdk::cpprest, OpenSSL::SSL, OpenSSL::Crypto, Boost::headers, Threads::Threads
#   SQLite::SQLite3         the local table service, its tests and benchmarks
#   LTS::RapidJSON          the client library's one-pass answer reader, the local service,
#                           the tool, the tests that read JSON back
#   CLI11::CLI11            the command lines of the local service and the tool
#   PkgConfig::LTS_HTTPLIB  cpp-httplib: the tests' and benchmarks' loopback HTTP peers
#   GTest::gtest, GTest::gtest_main     the tests
#   benchmark::benchmark    the benchmarks
find_package(cpprestsdk CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)

if(LTS_BUILD_SERVER)
  find_package(SQLite3 REQUIRED)
endif()
# The package names its header folder and no target.
find_package(RapidJSON CONFIG REQUIRED)
add_library(LTS::RapidJSON INTERFACE IMPORTED)
set_target_properties(LTS::RapidJSON PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIRS}")
if(LTS_BUILD_SERVER OR LTS_BUILD_TOOLS)
  find_package(CLI11 CONFIG REQUIRED)
endif()
if(LTS_BUILD_TESTS OR LTS_BUILD_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LTS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(LTS_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
if(LTS_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
