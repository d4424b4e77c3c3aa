(function () {
    'use strict';
    /* inputs */
    if (location.origin !== expectedOrigin) {
        throw new Error('The tab no longer shows the practice system');
    }
    var results = {};
    var notEditableTypes = ['checkbox', 'radio', 'hidden', 'file', 'password', 'button', 'submit', 'reset',
                            'image', 'range', 'color'];
    var modeName = isOverwrite ? 'overwrite' : 'append';
    // What each written element should read afterwards; keys that share an element share its last text.
    var intended = new Map();
    var elementOf = {};
    function text(value) {
        return value === undefined || value === null ? '' : String(value);
    }
    // An input drops line breaks, which would run the texts together.
    function flatten(value) {
        return value.replace(/[ \t]*[\r\n][\r\n \t]*/g, ' ');
    }
    function appendValue(current, addition, oneLine) {
        var after = text(addition).trim();
        if (isOverwrite) {
            return oneLine ? flatten(after) : after;
        }
        var before = text(current).trim();
        if (oneLine) {
            before = flatten(before);
            after = flatten(after);
        }
        if (!before) {
            return after;
        }
        if (!after) {
            return before;
        }
        return before + (oneLine ? '; ' : '\n\n') + after;
    }
    // The read script's cleaning, so that the two texts compare as they are.
    function clean(value) {
        return value.replace(/\r\n?/g, '\n').trim().replace(/[ \t]+/g, ' ').replace(/\n\s*\n/g, '\n\n');
    }
    function expect(key, element, value) {
        elementOf[key] = element;
        intended.set(element, value);
    }
    function fire(element, name) {
        element.dispatchEvent(new Event(name, {bubbles: true}));
    }
    var blockTags = ['ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'DD', 'DIV', 'DL', 'DT', 'FIGURE', 'FOOTER', 'FORM',
                     'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HR', 'LI', 'OL', 'P', 'PRE', 'SECTION', 'TABLE',
                     'TR', 'UL'];
    // The lines an editable element shows: its blocks and breaks become line breaks, markup goes.
    function shownText(element) {
        var out = '';
        function breakLine() {
            if (out && out.charAt(out.length - 1) !== '\n') {
                out += '\n';
            }
        }
        function walk(node) {
            for (var child = node.firstChild; child; child = child.nextSibling) {
                if (child.nodeType === Node.TEXT_NODE) {
                    out += child.data;
                } else if (child.nodeType === Node.ELEMENT_NODE) {
                    if (child.tagName === 'BR') {
                        out += '\n';
                    } else if (blockTags.indexOf(child.tagName) !== -1) {
                        breakLine();
                        walk(child);
                        breakLine();
                    } else {
                        walk(child);
                    }
                }
            }
        }
        walk(element);
        return out;
    }
    function getCurrentValue(element) {
        if (element.hasAttribute('ng-model') && window.angular) {
            try {
                var controller = angular.element(element).controller('ngModel');
                if (controller) {
                    return text(controller.$viewValue);
                }
            } catch (error) {
            }
        }
        if (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA') {
            return text(element.value);
        }
        if (element.hasAttribute('contenteditable') || element.hasAttribute('editable-text')) {
            return shownText(element);
        }
        return text(element.textContent || element.innerText);
    }
    // Frameworks that track an input's value (React) see only what the prototype's setter writes.
    function setNativeValue(element, value) {
        var prototype = element.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        var descriptor = Object.getOwnPropertyDescriptor(prototype, 'value');
        if (descriptor && descriptor.set) {
            descriptor.set.call(element, value);
        } else {
            element.value = value;
        }
    }
    function find(target) {
        var element = null;
        if (target.stableSelector && target.stableSelector !== target.selector) {
            element = document.querySelector(target.stableSelector);
            if (element) {
                console.log('[CDP] Found element with stable selector: ' + target.stableSelector);
            }
        }
        if (!element) {
            element = document.querySelector(target.selector);
        }
        return element;
    }
    function isReadOnly(element) {
        return element.readOnly === true || element.disabled === true || element.hasAttribute('readonly') ||
               element.hasAttribute('disabled');
    }
    function writeThroughModel(element, value) {
        if (!window.angular) {
            return false;
        }
        var controller = angular.element(element).controller('ngModel');
        if (!controller) {
            return false;
        }
        controller.$setViewValue(value);
        controller.$render();
        var scope = angular.element(element).scope();
        if (scope) {
            scope.$apply();
        }
        return true;
    }
    function writeThroughScope(element, value) {
        if (!window.angular) {
            return false;
        }
        var container = element.closest('.editable-container, .editable-wrap') || element.parentElement;
        var scope = container && angular.element(container).scope();
        if (!scope) {
            return false;
        }
        if (scope.$parent) {
            scope.$parent.$data = value;
        } else {
            scope.$data = value;
        }
        scope.$apply();
        return true;
    }
    function writeXEditable(key, element, addition) {
        var value = appendValue(getCurrentValue(element), addition, element.tagName === 'INPUT');
        expect(key, element, value);
        try {
            if (writeThroughScope(element, value)) {
                return 'SUCCESS (x-editable scope ' + modeName + ')';
            }
        } catch (error) {
            console.log('[CDP] Editor scope write failed: ' + error);
        }
        var status = null;
        setNativeValue(element, value);
        fire(element, 'input');
        var form = element.closest('form');
        var submit = form && form.querySelector('button[type="submit"], button.editable-submit');
        if (submit) {
            submit.click();
            status = 'SUCCESS (x-editable form ' + modeName + ')';
        }
        fire(element, 'blur');
        if (status) {
            return status;
        }
        setNativeValue(element, value);
        fire(element, 'input');
        fire(element, 'change');
        element.dispatchEvent(new KeyboardEvent('keyup', {key: 'Enter', bubbles: true}));
        fire(element, 'blur');
        return 'SUCCESS (fallback ' + modeName + ')';
    }
    function writeSelect(key, element, addition) {
        var wanted = text(addition).trim();
        for (var i = 0; i < element.options.length; ++i) {
            var option = element.options[i];
            if (option.text.trim() === wanted || option.value === wanted) {
                element.selectedIndex = i;
                expect(key, element, option.text);
                fire(element, 'input');
                fire(element, 'change');
                return 'SUCCESS (select option)';
            }
        }
        return 'NO MATCHING OPTION';
    }
    function isBlank(node) {
        return (node.nodeType === Node.TEXT_NODE && !node.data.trim()) ||
               (node.nodeType === Node.ELEMENT_NODE && node.tagName === 'BR');
    }
    // The new text goes in as text nodes of blocks of its own: the element's existing nodes are
    // kept as they are, and nothing of the text is parsed as markup.
    function writeBlocks(key, element, addition) {
        var after = text(addition).trim();
        var kept = !isOverwrite && Array.prototype.some.call(element.childNodes, function (node) {
            return !isBlank(node);
        });
        if (!kept) {
            while (element.firstChild) {
                element.removeChild(element.firstChild);
            }
        }
        var before = kept ? text(element.textContent) : '';
        if (after) {
            if (kept) {
                var gap = document.createElement('div');
                gap.appendChild(document.createElement('br'));
                element.appendChild(gap);
            }
            var block = document.createElement('div');
            after.split(/\r\n|\r|\n/).forEach(function (line, index) {
                if (index > 0) {
                    block.appendChild(document.createElement('br'));
                }
                if (line) {
                    block.appendChild(document.createTextNode(line));
                }
            });
            element.appendChild(block);
        }
        // The read takes an editable element's text content, where blocks and breaks leave no mark.
        expect(key, element, before + after.replace(/\r\n|\r|\n/g, ''));
    }
    function write(key, element, target) {
        var addition = target.value;
        if (isReadOnly(element)) {
            return 'READONLY';
        }
        if (element.getAttribute('ng-model') === '$parent.$data') {
            return writeXEditable(key, element, addition);
        }
        if (element.tagName === 'SELECT') {
            return writeSelect(key, element, addition);
        }
        if (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA') {
            if (element.tagName === 'INPUT' && notEditableTypes.indexOf(text(element.type).toLowerCase()) !== -1) {
                return 'NOT_EDITABLE';
            }
            var value = appendValue(getCurrentValue(element), addition, element.tagName === 'INPUT');
            expect(key, element, value);
            setNativeValue(element, value);
            fire(element, 'input');
            fire(element, 'change');
            return 'SUCCESS (' + modeName + ')';
        }
        if (element.getAttribute('contenteditable') === 'true' || element.hasAttribute('editable-text')) {
            var combined = appendValue(getCurrentValue(element), addition, false);
            try {
                if (writeThroughModel(element, combined)) {
                    expect(key, element, combined);
                    return 'SUCCESS (editable-text model ' + modeName + ')';
                }
                if (writeThroughScope(element, combined)) {
                    expect(key, element, combined);
                    return 'SUCCESS (editable-text scope ' + modeName + ')';
                }
            } catch (error) {
                console.log('[CDP] Editable text model write failed: ' + error);
            }
            writeBlocks(key, element, addition);
            fire(element, 'input');
            fire(element, 'change');
            fire(element, 'blur');
            return 'SUCCESS (editable-text textnode ' + modeName + ')';
        }
        if (element.hasAttribute('ng-model')) {
            var next = appendValue(getCurrentValue(element), addition, false);
            expect(key, element, next);
            try {
                if (writeThroughModel(element, next)) {
                    return 'SUCCESS (ng-model angular)';
                }
            } catch (error) {
                console.log('[CDP] Model write failed: ' + error);
            }
            element.click();
            element.focus();
            element.textContent = next;
            fire(element, 'input');
            fire(element, 'change');
            fire(element, 'blur');
            return 'SUCCESS (ng-model fallback)';
        }
        var classes = element.classList;
        if (classes.contains('readyForEditMode') || classes.contains('editable') || classes.contains('form-control')) {
            element.click();
            var later = appendValue(getCurrentValue(element), addition, false);
            expect(key, element, later);
            setTimeout(function () {
                element.textContent = later;
                fire(element, 'input');
            }, 100);
            return 'SUCCESS (dynamic ' + modeName + ')';
        }
        return 'NOT_EDITABLE';
    }
    Object.keys(targets).forEach(function (key) {
        try {
            var element = find(targets[key]);
            results[key] = element ? write(key, element, targets[key]) : 'NOT FOUND';
        } catch (error) {
            results[key] = 'ERROR: ' + (error && error.message ? error.message : String(error));
        }
    });
    var written = {};
    Object.keys(elementOf).forEach(function (key) {
        if (String(results[key]).indexOf('SUCCESS') !== -1) {
            written[key] = clean(text(intended.get(elementOf[key])));
        }
    });
    return {statuses: results, written: written};
})()
