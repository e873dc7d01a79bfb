# Flags every target of the project is built with.

add_compile_options(-Wall -Wextra -Werror)

# The crop values are defined operation by operation in single precision: a fused
# multiply-add, reassociation or excess precision would change their last bits.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86" OR CMAKE_CROSSCOMPILING)
  # SSE arithmetic rounds every float operation to float; x87 would keep 80 bits.
  add_compile_options(-mfpmath=sse -msse2)
endif()

if(GATHRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
