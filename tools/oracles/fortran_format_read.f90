! Reads fixed-field records with edit descriptors whose meaning on input is
! easy to get wrong (scale factor kP, BZ/BN, 1PE, an I field holding a
! decimal point) and prints what a Fortran compiler makes of them.  The
! output is the fixture core/tests/fixtures/fortran_format_read.txt:
!   kind|format|record|n|values...   or   kind|format|record|n|ERROR
! kind is F (real items) or I (integer items), n the number of items read.
! Lines of kind W give what the same scale factors do on output:
!   W|format|value|field
!
!   gfortran -o fortran_format_read tools/oracles/fortran_format_read.f90
!   ./fortran_format_read > core/tests/fixtures/fortran_format_read.txt
program fortran_format_read
  implicit none
  call real_case('(2p,f8.0)',          '   12345', 1)
  call real_case('(2p,f8.2)',          '   12345', 1)
  call real_case('(-1p,f8.3)',         '     1.5', 1)
  call real_case('(2p,f8.0)',          ' 1.5e2  ', 1)
  call real_case('(1p,f8.0)',          '   12.5 ', 1)
  call real_case('(3p,f10.0)',         '    2500.0', 1)
  call real_case('(2p,f8.0)',          '        ', 1)
  call real_case('(2pf8.0,f8.0)',      '     100     200', 2)
  call real_case('(2pf8.0,0pf8.0)',    '     100     200', 2)
  call real_case('(2p,2(f8.0))',       '     100     200', 2)
  call real_case('(1pe12.4)',          '       12345', 1)
  call real_case('(1pe12.4)',          '  1.2345    ', 1)
  call real_case('(1pe12.4)',          ' 1.2345E+02 ', 1)
  call real_case('(1p,e12.4)',         '  1.2345E-3 ', 1)
  call real_case('(1pe12.4,e12.4)',    '      1.2345      1.2345', 2)
  call real_case('(-2p,e12.4)',        ' 1.0        ', 1)
  call real_case('(1pd12.4)',          '  2.5       ', 1)
  call real_case('(2p,g12.4)',         '    1.5     ', 1)
  call real_case('(bz,f8.0)',          '  12    ', 1)
  call real_case('(bz,f8.2)',          '  12    ', 1)
  call real_case('(bz,f8.0)',          '   1 5  ', 1)
  call real_case('(bz,f8.0)',          '  -12   ', 1)
  call real_case('(bz,f8.0)',          '        ', 1)
  call real_case('(bn,f8.0)',          '  12    ', 1)
  call real_case('(bz,bn,f8.0)',       '  12    ', 1)
  call real_case('(bz,f8.0,bn,f8.0)',  '  12      12    ', 2)
  call real_case('(bz,1p,f8.0)',       '  12    ', 1)
  call real_case('(f8.3)',             '    1234', 1)
  call real_case('(e12.4)',            '       12345', 1)
  call real_case('(f8.0)',             '1.5d2   ', 1)
  call real_case('(f8.0)',             '  1.5+2 ', 1)
  call real_case('(f8.0)',             '  -0.5e1', 1)
  call int_case('(i8)',                '    12.7', 1)
  call int_case('(i8)',                '   1e3  ', 1)
  call int_case('(i8)',                '      -7', 1)
  call int_case('(i8.3)',              '     123', 1)
  call int_case('(bz,i4)',             '  1 ', 1)
  call int_case('(2p,i8)',             '     123', 1)
  call write_case('(1pe12.4)',  123.45d0)
  call write_case('(2pe12.4)',  123.45d0)
  call write_case('(-1pe12.4)', 123.45d0)
  call write_case('(1pe12.4)',  -0.001234d0)
  call write_case('(1pe12.4)',  0d0)
  call write_case('(2pf10.3)',  1.5d0)
  call write_case('(-1pf10.3)', 1.5d0)
  call write_case('(e12.4)',    123.45d0)
contains
  subroutine write_case(fmt, x)
    character(*), intent(in) :: fmt
    double precision, intent(in) :: x
    character(40) :: out
    write (out, fmt) x
    write (*, '(a,a,a,es24.16e3,a,a)') 'W|', fmt, '|', x, '|', trim(out)
  end subroutine
  subroutine real_case(fmt, rec, n)
    character(*), intent(in) :: fmt, rec
    integer, intent(in) :: n
    double precision :: x(3)
    integer :: ios, k
    x = 0d0
    read (rec, fmt, iostat=ios) (x(k), k = 1, n)
    if (ios /= 0) then
      write (*, '(a,a,a,a,a,i0,a)') 'F|', fmt, '|', rec, '|', n, '|ERROR'
    else
      write (*, '(a,a,a,a,a,i0,3(a,es24.16e3))') 'F|', fmt, '|', rec, '|', n, ('|', x(k), k = 1, n)
    end if
  end subroutine
  subroutine int_case(fmt, rec, n)
    character(*), intent(in) :: fmt, rec
    integer, intent(in) :: n
    integer :: x(3), ios, k
    x = 0
    read (rec, fmt, iostat=ios) (x(k), k = 1, n)
    if (ios /= 0) then
      write (*, '(a,a,a,a,a,i0,a)') 'I|', fmt, '|', rec, '|', n, '|ERROR'
    else
      write (*, '(a,a,a,a,a,i0,3(a,i0))') 'I|', fmt, '|', rec, '|', n, ('|', x(k), k = 1, n)
    end if
  end subroutine
end program
