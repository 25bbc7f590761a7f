# Rebuilds the programmer's help text from its table, independently of the C++.
rows=[("command:","description:","syntax:"),
("program","program firmware file to internal flash","program <firmware file path> <run immediately:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>"),
("erase","erase the internal flash according to the address","erase <start address(hex)> <end address(hex)><force erase when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>"),
("eraseall","erase all the internal flash","eraseall <product type> <S/N(optional)>"),
("download","download data file to internal flash","download <data file path> <start address(hex)> <force download when conflict with firmware/bootinfo:y | n> <flash start address(hex)> <flash size> <product type> <S/N(optional)>"),
("writeefuse","write data file to efuse","writeefuse <Encrypt Key Info file path> <Mode Control file Path> <product type> <S/N(optional)>"),
("reset","reset the target","reset <product type> <S/N(optional)>"),
("generate","generate firmware file","generate <input firmware file path> <output firmware file path> <flash start address(hex)> <flash size> <product type>"),
("device","get the emulators connected via USB","device <display count(optional)>"),
("load","load firmware file to internal flash","load <firmware file path> <erase type> <run immediately:y | n> <S/N(optional)>"),
("dump","dump internal flash data to file","dump <start address(hex)> <size(hex)> <file path> <S/N(optional)>"),
("help","show all available command","help")]
import sys
sys.stdout.buffer.write("".join(a.ljust(14) + b.ljust(52) + c + "\r\n\r\n" for a, b, c in rows).encode())
