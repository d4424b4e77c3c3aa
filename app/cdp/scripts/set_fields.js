(function () {
    'use strict';
    /* inputs */
    if (location.origin !== expectedOrigin) {
        throw new Error('The tab no longer shows the practice system');
    }
    var results = {};
    var notEditableTypes = ['checkbox', 'radio', 'hidden', 'file', 'password', 'button', 'submit', 'reset',
                            'image', 'range', 'color'];
    function text(value) {
        return value === undefined || value === null ? '' : String(value);
    }
    function appendValue(current, addition) {
        if (isOverwrite) {
            return text(addition).trim();
        }
        var before = text(current).trim();
        var after = text(addition).trim();
        if (!before) {
            return after;
        }
        if (!after) {
            return before;
        }
        return before + '\n\n' + after;
    }
    function fire(element, name) {
        element.dispatchEvent(new Event(name, {bubbles: true}));
    }
    function decodeHtml(html) {
        var scratch = document.createElement('textarea');
        scratch.innerHTML = html.replace(/<br\s*\/?>/gi, '\n').replace(/<[^>]*>/g, '');
        return scratch.value;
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
            return decodeHtml(element.innerHTML);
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
    function writeXEditable(element, addition) {
        var value = appendValue(getCurrentValue(element), addition);
        try {
            if (writeThroughScope(element, value)) {
                return 'SUCCESS (x-editable scope append)';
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
            status = 'SUCCESS (x-editable form append)';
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
        return 'SUCCESS (fallback append)';
    }
    function writeSelect(element, addition) {
        var wanted = text(addition).trim();
        for (var i = 0; i < element.options.length; ++i) {
            var option = element.options[i];
            if (option.text.trim() === wanted || option.value === wanted) {
                element.selectedIndex = i;
                fire(element, 'input');
                fire(element, 'change');
                return 'SUCCESS (select option)';
            }
        }
        return 'NO MATCHING OPTION';
    }
    function write(element, target) {
        var addition = target.value;
        if (isReadOnly(element)) {
            return 'READONLY';
        }
        if (element.getAttribute('ng-model') === '$parent.$data') {
            return writeXEditable(element, addition);
        }
        if (element.tagName === 'SELECT') {
            return writeSelect(element, addition);
        }
        if (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA') {
            if (element.tagName === 'INPUT' && notEditableTypes.indexOf(text(element.type).toLowerCase()) !== -1) {
                return 'NOT_EDITABLE';
            }
            setNativeValue(element, appendValue(getCurrentValue(element), addition));
            fire(element, 'input');
            fire(element, 'change');
            return 'SUCCESS (append)';
        }
        if (element.getAttribute('contenteditable') === 'true' || element.hasAttribute('editable-text')) {
            var combined = appendValue(getCurrentValue(element), addition);
            try {
                if (writeThroughModel(element, combined)) {
                    return 'SUCCESS (editable-text model append)';
                }
                if (writeThroughScope(element, combined)) {
                    return 'SUCCESS (editable-text scope append)';
                }
            } catch (error) {
                console.log('[CDP] Editable text model write failed: ' + error);
            }
            element.textContent = combined;
            fire(element, 'input');
            fire(element, 'change');
            fire(element, 'blur');
            return 'SUCCESS (editable-text textnode append)';
        }
        if (element.hasAttribute('ng-model')) {
            var next = appendValue(getCurrentValue(element), addition);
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
            var later = appendValue(getCurrentValue(element), addition);
            setTimeout(function () {
                element.textContent = later;
                fire(element, 'input');
            }, 100);
            return 'SUCCESS (dynamic append)';
        }
        return 'NOT_EDITABLE';
    }
    Object.keys(targets).forEach(function (key) {
        try {
            var element = find(targets[key]);
            results[key] = element ? write(element, targets[key]) : 'NOT FOUND';
        } catch (error) {
            results[key] = 'ERROR: ' + (error && error.message ? error.message : String(error));
        }
    });
    return results;
})()
