// Prints the expected-value tables of ConversionOperatorTest.cpp, computed by
// node: `node node_oracle.js > NodeTables.inc` regenerates them.
'use strict';
const num = (x) => Number.isNaN(x) ? 'kNaN' : x === Infinity ? 'kInf' : x === -Infinity ? '-kInf'
  : Object.is(x, -0) ? '-0.0' : (/^-?\d+$/.test(String(x)) ? String(x) + '.0' : String(x));
const str = (s) => JSON.stringify(s).replace(/\\u([0-9a-fA-F]{4})/g, (m, h) => {
  const c = parseInt(h, 16); return c < 0x80 ? '\\x' + h.slice(2) + '""' : Buffer.from(String.fromCharCode(c)).reduce((a, b) => a + '\\x' + b.toString(16) + '""', '');
});
const out = [];
const toNumber = ['', '   ', '\t12 ', '12px', '.5', '5.', '1e3', '  12  ', '0x1F', '0X1f', '0x', '5X1', 'Infinity',
  '-Infinity', '+Infinity', 'infinity', 'Infinityx', '1_000', '-', '+', '.', '1e', '1e+', '00012', '-12.5e-3',
  '\n\r 7 \v\f', '1.7976931348623157e308', '2e308', '4.9e-324', '1e-400', 'nan', '1,5', '\u00a012\u00a0',
  '\u2028 3 \u3000', '\ufeff9', '0x7FFFFFFF', '0x1FFFFFFFF', '-0', '+.25', 'abc', '12 3'];
out.push('// ToNumber of a text');
out.push('const NumberCase kToNumberCases[] = {');
for (const s of toNumber) out.push(`    {${str(s)}, ${num(Number(s))}},`);
out.push('};');
const toString = [0, -0, 1, -1, 100, 1e21, 1e-7, 1.5e-7, 0.000001, 123.456, 1 / 3, 2 ** 53, 1e20, 123e18, 5e-324,
  1.7976931348623157e308, 0.1 + 0.2, -1.5e-10, 1e-6, 1.25e-6, 9.5e-7, 12.5, 1200, 0.001, NaN, Infinity, -Infinity,
  4294967296, -2147483648, 1.5e300, 2e-300];
out.push('// ToString of a number');
out.push('const TextCase kToStringCases[] = {');
for (const x of toString) out.push(`    {${num(x)}, ${JSON.stringify(String(x))}},`);
out.push('};');
const ints = [0, -0, 1.9, -1.9, 2 ** 31 - 1, -(2 ** 31) + 1, 2 ** 31 + 1, 2 ** 32, 2 ** 32 + 5, -(2 ** 32) - 5, 3e9,
  -3e9, 1e15 + 0.5, NaN, Infinity, -Infinity, 4294967295.7];
out.push('// ToInt32 and ToUint32 of a number');
out.push('const IntCase kIntCases[] = {');
for (const x of ints) out.push(`    {${num(x)}, ${num(x | 0)}, ${num(x >>> 0)}},`);
out.push('};');
// Operands of the comparison table, as C++ makers.
const operands = [['1', 1], ['Num(0)', 0], ['Num(-0.0)', -0], ['Num(2.5)', 2.5], ['Num(kNaN)', NaN],
  ['Num(kInf)', Infinity], ['Num(-kInf)', -Infinity], ['S("1")', '1'], ['S("")', ''], ['S(" 1 ")', ' 1 '],
  ['S("abc")', 'abc'], ['S("abd")', 'abd'], ['S("ab")', 'ab'], ['S("b")', 'b'], ['S("a")', 'a'],
  ['S("\\xc3\\xa9")', '\u00e9'], ['S("z")', 'z'], ['B(true)', true], ['B(false)', false], ['Null()', null],
  ['U()', undefined], ['I32(5)', 5], ['I64(5)', 5], ['Num(5)', 5]];
operands[0][0] = 'Num(1)';
out.push('// Pairs: a, b, then a<b, a>b, a<=b, a>=b, a==b, a!=b, a===b, a!==b');
out.push('const CompareCase kCompareCases[] = {');
for (const [ma, a] of operands) for (const [mb, b] of operands) {
  const r = [a < b, a > b, a <= b, a >= b, a == b, a != b, a === b, a !== b].map((t) => t ? 1 : 0);
  out.push(`    {[] { return ${ma}; }, [] { return ${mb}; }, ${JSON.stringify(ma + ' vs ' + mb)}, {${r.join(', ')}}},`);
}
out.push('};');
out.push('// typeof');
out.push('const TypeCase kTypeCases[] = {');
for (const [m, v] of operands) out.push(`    {[] { return ${m}; }, ${JSON.stringify(m)}, ${JSON.stringify(typeof v)}},`);
out.push('};');
const pi = [['  -0x1A'], ['12', 37], ['z', 36], ['08'], ['0x'], ['ff', 16], ['0xff', 16], ['101', 2], ['  +42abc'],
  ['abc'], ['10', 0], ['10', 1], ['-0'], ['1e3'], ['0x10', 10], ['7fffffff', 16], ['\t\n 9']];
out.push('// parseInt (text, radix or -1 for none)');
out.push('const ParseIntCase kParseIntCases[] = {');
for (const [s, r] of pi) out.push(`    {${str(s)}, ${r === undefined ? -1 : r}, ${num(r === undefined ? parseInt(s) : parseInt(s, r))}},`);
out.push('};');
const pf = ['3.5abc', '  .5', '-.5e1', 'abc', 'Infinity', '-Infinity', '1e-400', '12', '\n 7.25'];
out.push('// parseFloat');
out.push('const NumberCase kParseFloatCases[] = {');
for (const s of pf) out.push(`    {${str(s)}, ${num(parseFloat(s))}},`);
out.push('};');
// Arithmetic of the script-object instructions: a op b for each pair.
const arithOperands = [['Num(7)', 7], ['Num(-3)', -3], ['Num(2.5)', 2.5], ['Num(kNaN)', NaN], ['Num(-1)', -1],
  ['Num(33)', 33], ['S("5")', '5'], ['S("x")', 'x'], ['S("")', ''], ['B(true)', true], ['Null()', null],
  ['U()', undefined], ['I32(4)', 4], ['Num(4294967296)', 4294967296]];
const ops = [['ADD', (a, b) => a + b], ['SUB', (a, b) => a - b], ['MUL', (a, b) => a * b], ['DIV', (a, b) => a / b],
  ['MOD', (a, b) => a % b], ['AND', (a, b) => a & b], ['OR', (a, b) => a | b], ['XOR', (a, b) => a ^ b],
  ['SHL', (a, b) => a << b], ['SHR', (a, b) => a >> b], ['USHR', (a, b) => a >>> b]];
out.push('// Pairs: operator, a, b, then the number or, for strings, the text');
out.push('const ArithCase kArithCases[] = {');
for (const [name, f] of ops) for (const [ma, a] of arithOperands) for (const [mb, b] of arithOperands) {
  const r = f(a, b);
  const exp = typeof r === 'string' ? `0.0, ${JSON.stringify(r)}` : `${num(r)}, nullptr`;
  out.push(`    {Op::${name}, [] { return ${ma}; }, [] { return ${mb}; }, ${JSON.stringify(ma + ' ' + name + ' ' + mb)}, ${exp}},`);
}
out.push('};');
console.log(out.join('\n'));
