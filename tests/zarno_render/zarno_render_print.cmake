# Drives `zarno-render --print` as a user would: output text, messages and exit status.
# Run by CTest with -DRENDER=<path to zarno-render>.

function(expect_print bene expected_out expected_err expected_status)
  execute_process(COMMAND ${RENDER} --bene "${bene}" --print
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status STREQUAL "${expected_status}" OR NOT out STREQUAL "${expected_out}" OR NOT err STREQUAL "${expected_err}")
    message(FATAL_ERROR "zarno-render --bene '${bene}' --print\n"
      "  status ${status}, expected ${expected_status}\n"
      "  stdout [${out}], expected [${expected_out}]\n"
      "  stderr [${err}], expected [${expected_err}]")
  endif()
endfunction()

expect_print("p = pal(16) ; x * y" "p=pal(16); x*y\n" "" 0)
expect_print("x;y;" "r=x; g=x; b=x; y\n" "" 0)
expect_print("a=x,a=a*2,a" "r=x; g=x; b=x; a=x,a=a*2,a\n" "" 0)
expect_print("[x,y]" "p=pal(0); [x,y]\n" "" 0)
expect_print("x; sin(y" "" "zarno-render: Right parenthesis expected: sin(y\n" 1)
expect_print("x; " "" "zarno-render: Expression not complete \n" 1)
expect_print("1+foo" "" "zarno-render: Unknown identifier: foo\n" 1)

execute_process(COMMAND ${RENDER} --frobnicate RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 2)
  message(FATAL_ERROR "a bad argument must exit with status 2, got ${status}")
endif()
